#!/bin/sh
# Writes camera_stream.webm: six seconds of a test picture (a moving ball), 320 x 180 at 15
# frames a second, VP8 in WebM, the stand-in's camera stream. The webview's media stack plays
# it with the base and good GStreamer plugins.
# Needs gst-launch-1.0 (gstreamer1.0-tools) and the VP8 encoder (gstreamer1.0-plugins-good).
set -eu
cd "$(dirname "$0")"
gst-launch-1.0 -q videotestsrc num-buffers=90 pattern=ball \
  ! video/x-raw,width=320,height=180,framerate=15/1 \
  ! vp8enc target-bitrate=150000 keyframe-max-dist=15 deadline=0 \
  ! webmmux ! filesink location=camera_stream.webm

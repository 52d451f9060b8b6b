import { useEffect, useRef } from "preact/hooks";

/** A photo the user sent. Taken out of the page, it lets its decoded picture go at once: an
 * element that only waits for a collection keeps its picture, full size, until then. */
export function ChatPhoto({ src }: { src: string }) {
  const photo = useRef<HTMLImageElement>(null);
  useEffect(() => {
    const el = photo.current;
    return () => el?.removeAttribute("src");
  }, []);
  return <img ref={photo} src={src} alt="用户上传的照片" />;
}

"""The signed-in pet with its custom animation: the stand-in's demo pet chosen and its frames
waited for on the pet's canvas."""
import glob
import os

CANVAS = "return !!document.querySelector('.pet-stage[data-pet-renderer=\"rife-frames\"] canvas.pet')"


def sign_in_with_the_custom_pet(driver, service, timeout=90):
    """Chooses the stand-in's demo pet, whose custom animation is ready, approves the QR sign-in
    and waits until its frames show on the canvas."""
    driver.in_page("/index.html")
    driver.run("localStorage.setItem('velinka-current-pet:device-default', 'pet-tuanzi')")
    service.approve()
    driver.wait_for(CANVAS, timeout=timeout)


def playing_records(desk):
    """How often the pet page has started its canvas player ("playing-frames" in its diagnostics)."""
    total = 0
    for log in glob.glob(os.path.join(desk.tmp, "**", "pet-video-diagnostic.log"), recursive=True):
        with open(log, errors="replace") as f:
            total += f.read().count("playing-frames")
    return total

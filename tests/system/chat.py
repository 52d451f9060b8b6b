"""The chat page as a person uses it: typing a question, picking a file in the dialog, and
waiting for the page's reloads and the service's history loads."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import TestFailure, wait_until  # noqa: E402
from desktop import type_path_in_file_dialog, visible_windows_named  # noqa: E402


IDLE = "return !document.querySelector('.messages .empty') || " \
       "document.querySelector('.messages .empty').textContent !== '正在同步手机端聊天记录…'"


def wait_idle(driver, timeout=30):
    """Waits until no pet or history reload is on show."""
    time.sleep(0.5)  # a focus gain's reload starts after the event has been delivered
    driver.wait_for(IDLE, timeout=timeout)


def texts(driver, selector):
    return driver.run(f"return [...document.querySelectorAll({json.dumps(selector)})]"
                      ".map(e => e.textContent)")


def ask(driver, question):
    """Types the question and presses Enter, as the user does."""
    driver.run("const field = document.querySelector('textarea');"
               "field.value = arguments[0];"
               "field.dispatchEvent(new Event('input', {bubbles: true}));", question)
    driver.wait_for("return document.querySelector('.composer button[type=submit]:not(:disabled)')")
    driver.run("document.querySelector('textarea').dispatchEvent(new KeyboardEvent('keydown',"
               " {key: 'Enter', bubbles: true, cancelable: true}))")
    driver.wait_for("return document.querySelector('button.cancel')")


LAST_ANSWER = "return document.querySelector('.message-entry:last-child .message.is-assistant p')?.textContent"


def pick_file(desk, driver, path):
    """Presses the attach button and picks path in the file dialog, typing it as the user does;
    returns once the dialog has closed."""
    before = set(visible_windows_named(desk, "."))
    driver.run("document.querySelector('button.attach').click()")
    dialog = wait_until(lambda: [w for w in visible_windows_named(desk, ".") if w not in before],
                        what="the file dialog")[0]
    for _ in range(4):
        desk.run(["xdotool", "windowactivate", "--sync", dialog])
        time.sleep(0.5)
        type_path_in_file_dialog(desk, path)
        try:
            wait_until(lambda: dialog not in visible_windows_named(desk, "."), 6,
                       what="the dialog closed")
            return
        except TestFailure:  # typed before the field took it: type again
            pass
    raise TestFailure("the file dialog did not take the path")


def history_loads(service):
    return len(service.requests_to("GET /session"))

#!/usr/bin/env python3
# Loads a page in headless Chromium and sends it DevTools commands over the debugging pipe: trusted
# key events, which type and edit as a user's keys do, and script evaluations. Prints what the
# page's report() returns.
#
#   chromium_keys.py <page.html> <steps.json>
#
# steps.json is a list of objects: {"eval": "<script>"} evaluates a script (with "await": true it
# waits for the promise the script gives, such as a few animation frames), {"mouse": {...}} sends
# the parameter object of one Input.dispatchMouseEvent, anything else is the parameter object of one
# Input.dispatchKeyEvent.
import json
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    page, steps_path = sys.argv[1], sys.argv[2]
    with open(steps_path, encoding="utf-8") as steps_file:
        steps = json.load(steps_file)
    profile = tempfile.mkdtemp(prefix="uidoc-keys-")
    command_read, command_write = os.pipe()
    reply_read, reply_write = os.pipe()

    def child():
        # Chromium reads commands from fd 3 and writes replies to fd 4; the pipe ends may already
        # sit there, so they are moved out of the way first.
        a, b = os.dup(command_read), os.dup(reply_write)
        os.dup2(a, 3)
        os.dup2(b, 4)
        os.set_inheritable(3, True)
        os.set_inheritable(4, True)

    args = ["/usr/bin/chromium", "--headless", "--disable-gpu", "--no-first-run", "--remote-debugging-pipe",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "about:blank"]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    browser = subprocess.Popen(args, preexec_fn=child, close_fds=False, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    os.close(command_read)
    os.close(reply_write)
    buffered = b""
    waiting = []
    last_id = 0

    def read_message():
        nonlocal buffered
        while b"\0" not in buffered:
            chunk = os.read(reply_read, 65536)
            if not chunk:
                raise SystemExit("Chromium closed the debugging pipe")
            buffered += chunk
        message, buffered = buffered.split(b"\0", 1)
        return json.loads(message)

    def send(method, params=None, session=None):
        nonlocal last_id
        last_id += 1
        message = {"id": last_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(command_write, json.dumps(message).encode() + b"\0")
        while True:
            reply = read_message()
            if reply.get("id") == last_id:
                if "error" in reply:
                    raise SystemExit(method + ": " + json.dumps(reply["error"]))
                return reply.get("result", {})
            waiting.append(reply)

    def wait_for(event):
        while True:
            for i, message in enumerate(waiting):
                if message.get("method") == event:
                    return waiting.pop(i)
            waiting.append(read_message())

    try:
        target = send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        send("Page.enable", session=session)
        send("Page.navigate", {"url": "file://" + os.path.abspath(page)}, session)
        wait_for("Page.loadEventFired")
        for step in steps:
            if "eval" in step:
                send("Runtime.evaluate", {"expression": step["eval"], "awaitPromise": step.get("await", False)},
                     session)
            elif "mouse" in step:
                send("Input.dispatchMouseEvent", step["mouse"], session)
            else:
                send("Input.dispatchKeyEvent", step, session)
        result = send("Runtime.evaluate", {"expression": "report()", "returnByValue": True}, session)
        sys.stdout.buffer.write(str(result["result"]["value"]).encode("utf-8") + b"\n")
    finally:
        browser.kill()
        browser.wait()
        shutil.rmtree(profile, ignore_errors=True)


main()

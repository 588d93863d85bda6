#!/usr/bin/python3
# Loads a page in Debian's headless Chromium and prints the text of one
# element once it is not empty, read through the DevTools protocol.
#   browser_driver.py URL ELEMENT_ID PROFILE_DIR
# Prints the text, or "timeout"; Chromium is ended before the script ends.
import asyncio
import json
import os
import subprocess
import sys
import time
import urllib.request

import websockets

DEADLINE = 60


async def read_text(ws_url, element):
    expression = "(document.getElementById(%s) || {}).textContent || ''" % json.dumps(element)
    async with websockets.connect(ws_url, max_size=None, ping_interval=None) as ws:
        ident = 0
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            ident += 1
            await ws.send(json.dumps({"id": ident, "method": "Runtime.evaluate",
                                      "params": {"expression": expression, "returnByValue": True}}))
            while True:
                reply = json.loads(await asyncio.wait_for(ws.recv(), DEADLINE))
                if reply.get("id") == ident:
                    break
            text = reply.get("result", {}).get("result", {}).get("value", "")
            if text:
                return text
            await asyncio.sleep(0.1)
    return "timeout"


def main():
    url, element, profile = sys.argv[1:4]
    args = ["/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--user-data-dir=" + profile, "--remote-debugging-port=0", url]
    browser = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        end = time.monotonic() + DEADLINE
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            if time.monotonic() > end or browser.poll() is not None:
                print("error no DevTools port")
                return
            time.sleep(0.05)
        port = open(port_file).read().split("\n")[0].strip()
        page = None
        while page is None and time.monotonic() < end:
            targets = json.load(urllib.request.urlopen("http://127.0.0.1:%s/json/list" % port, timeout=10))
            page = next((t for t in targets if t.get("type") == "page" and t.get("url", "").startswith(url)), None)
            if page is None:
                time.sleep(0.1)
        if page is None:
            print("error no page")
            return
        print(asyncio.run(read_text(page["webSocketDebuggerUrl"], element)), flush=True)
    finally:
        browser.terminate()
        try:
            browser.wait(20)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()


main()

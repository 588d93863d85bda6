#!/usr/bin/python3
# Websocket and HTTP client for the web interface tests, driven line by line
# on stdin; every command answers with exactly one line on stdout.
#   open NAME URL PROTOCOL [CAFILE]   ok | error TEXT
#   send NAME TEXT                    ok | error TEXT
#   sendfrags NAME COUNT TEXT         the text as one message in COUNT fragments
#   sendmany NAME TEXT...             each blank-free text as a message, back to back
#   sendbin NAME                      a binary message
#   recv NAME                         frame TEXT | closed CODE | timeout
#                                     (line breaks in TEXT become blanks: JSON
#                                     keeps its breaks only between values)
#   close NAME                        ok
#   get PORT PATH [CAFILE]            status CODE BODY (body with newlines as \n)
#   quit
import asyncio
import http.client
import ssl
import sys

import websockets

TIMEOUT = 20


def context_for(cafile):
    if not cafile:
        return None
    ctx = ssl.create_default_context(cafile=cafile)
    ctx.check_hostname = False
    return ctx


async def main():
    loop = asyncio.get_running_loop()
    conns = {}
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        parts = line.rstrip("\n").split(" ")
        cmd = parts[0]
        out = "ok"
        try:
            if cmd == "quit":
                break
            elif cmd == "open":
                cafile = parts[4] if len(parts) > 4 else None
                conns[parts[1]] = await asyncio.wait_for(
                    websockets.connect(parts[2], subprotocols=[parts[3]], ssl=context_for(cafile),
                                       max_size=None, ping_interval=None), TIMEOUT)
            elif cmd == "send":
                await conns[parts[1]].send(" ".join(parts[2:]))
            elif cmd == "sendfrags":
                text = " ".join(parts[3:])
                n = int(parts[2])
                step = max(1, (len(text) + n - 1) // n)
                await conns[parts[1]].send([text[i:i + step] for i in range(0, len(text), step)])
            elif cmd == "sendmany":
                for text in parts[2:]:
                    await conns[parts[1]].send(text)
            elif cmd == "sendbin":
                await conns[parts[1]].send(b"\x01\x02")
            elif cmd == "recv":
                try:
                    text = await asyncio.wait_for(conns[parts[1]].recv(), TIMEOUT)
                    out = "frame " + text.replace("\r", " ").replace("\n", " ")
                except websockets.ConnectionClosed as e:
                    out = "closed %d" % (e.rcvd.code if e.rcvd else 1006)
                except asyncio.TimeoutError:
                    out = "timeout"
            elif cmd == "close":
                await conns.pop(parts[1]).close()
            elif cmd == "get":
                cafile = parts[3] if len(parts) > 3 else None
                if cafile:
                    c = http.client.HTTPSConnection("127.0.0.1", int(parts[1]), timeout=TIMEOUT,
                                                    context=context_for(cafile))
                else:
                    c = http.client.HTTPConnection("127.0.0.1", int(parts[1]), timeout=TIMEOUT)
                c.request("GET", parts[2], headers={"Authorization": "Basic c2VjcmV0OnNlY3JldA==",
                                                    "Cookie": "session=cookie-secret"})
                r = c.getresponse()
                body = r.read().decode("utf-8", "replace").replace("\n", "\\n")
                out = "status %d %s" % (r.status, body)
                c.close()
            else:
                out = "error unknown command"
        except Exception as e:  # every failure is one answer line
            out = "error " + type(e).__name__ + " " + str(e).replace("\n", " ")
        print(out, flush=True)


asyncio.run(main())

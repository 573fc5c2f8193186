#!/usr/bin/env python3
"""A TCP proxy for the link-rate bench: it forwards 127.0.0.1:LISTEN to 127.0.0.1:TARGET (TLS passes
through untouched). With RATE (MiB/s, 0 for none) it sends each answer at that steady rate from its
first byte, as a link of that speed does: no burst at the start, however long the answer. A line
"cut" on standard input arms it: the next connection is reset once it has forwarded CUT_BYTES from
the server; every other connection passes whole. It prints "ready" once it listens and "armed"
once armed.

Usage: cut_proxy.py LISTEN TARGET CUT_BYTES [RATE]
"""
import asyncio
import sys

PIECE = 1 << 16


class Arming:
    def __init__(self):
        self.cut_next = False


async def pipe(reader, writer, limit=None, rate=0):
    """Copies reader to writer; with `limit`, stops once that many bytes went through; with `rate`
    (bytes a second), sends no byte before its time counted from the first one. Returns whether it
    stopped at the limit."""
    loop = asyncio.get_running_loop()
    sent = 0
    began = None
    piece = PIECE if rate == 0 else max(1 << 12, min(PIECE, rate // 1000))
    try:
        while True:
            want = piece if limit is None else min(piece, limit - sent)
            if want <= 0:
                return True
            data = await reader.read(want)
            if not data:
                return False
            if rate:
                if began is None:
                    began = loop.time()
                # Each piece leaves once the link would have carried it.
                due = began + (sent + len(data)) / rate
                if due > loop.time():
                    await asyncio.sleep(due - loop.time())
            writer.write(data)
            await writer.drain()
            sent += len(data)
    except (ConnectionError, asyncio.IncompleteReadError):
        return False


async def serve(client_reader, client_writer, target, cut_bytes, rate, arming):
    limit = None
    if arming.cut_next:
        arming.cut_next = False
        limit = cut_bytes
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
    except OSError:
        client_writer.close()
        return
    upstream = asyncio.ensure_future(pipe(client_reader, server_writer))
    downstream = asyncio.ensure_future(pipe(server_reader, client_writer, limit, rate))
    await asyncio.wait([upstream, downstream], return_when=asyncio.FIRST_COMPLETED)
    for task in (upstream, downstream):
        task.cancel()
    for writer in (client_writer, server_writer):
        # A reset, as a dropped link gives, rather than an orderly end of the stream.
        transport = writer.transport
        if limit is not None and transport is not None:
            transport.abort()
        else:
            writer.close()


async def read_commands(arming):
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            return
        if line.strip() == "cut":
            arming.cut_next = True
            print("armed", flush=True)


async def main():
    listen, target, cut_bytes = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    rate = int(float(sys.argv[4]) * (1 << 20)) if len(sys.argv) > 4 else 0
    arming = Arming()
    server = await asyncio.start_server(lambda r, w: serve(r, w, target, cut_bytes, rate, arming), "127.0.0.1",
                                        listen)
    print("ready", flush=True)
    async with server:
        await read_commands(arming)


if __name__ == "__main__":
    asyncio.run(main())

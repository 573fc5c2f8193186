#!/usr/bin/env python3
"""A TCP proxy that holds the server's bytes to a steady rate, for the shared-install and link-rate
benches: it forwards 127.0.0.1:LISTEN to 127.0.0.1:TARGET (TLS passes through untouched). The rate
is the link's, shared by every connection at once, without the first second's burst nginx's
limit_rate allows, so that parallel requests get no more than one download would. Prints "ready"
once it listens.

Usage: rate_proxy.py LISTEN TARGET MIB_PER_SECOND
"""
import asyncio
import sys
import time

PIECE = 1 << 16
# How far the link may fall behind its schedule and catch up: a sleep that overshoots costs no rate.
CATCH_UP = 0.02


class Link:
    """The time at which the link is free again; each piece takes its share of it."""

    def __init__(self, bytes_per_second):
        self.rate = bytes_per_second
        self.free_at = time.monotonic()

    async def carry(self, length):
        now = time.monotonic()
        start = max(now - CATCH_UP, self.free_at)
        self.free_at = start + length / self.rate
        delay = self.free_at - now
        if delay > 0:
            await asyncio.sleep(delay)


async def pipe(reader, writer, link=None):
    try:
        while True:
            data = await reader.read(PIECE)
            if not data:
                break
            if link is not None:
                await link.carry(len(data))
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


async def serve(client_reader, client_writer, target, link):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, server_writer), pipe(server_reader, client_writer, link))


async def main():
    listen, target, rate = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    link = Link(rate * (1 << 20))
    server = await asyncio.start_server(lambda r, w: serve(r, w, target, link), "127.0.0.1", listen)
    print("ready", flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())

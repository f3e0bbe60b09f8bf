#!/usr/bin/env python3
"""A slow link for the benchmarks: a TCP proxy on 127.0.0.1 that holds every chunk it
forwards for a fixed delay in each direction, in order, optionally at a bounded rate.

usage: delay_proxy.py LISTEN_PORT TARGET_PORT [--delay-ms MS] [--mbit RATE]
  --delay-ms  one-way delay (default 25, i.e. a 50 ms round trip)
  --mbit      what the link carries each way, in megabits a second, shared by every
              connection (default 0: no bound, latency only)

Runs until killed. Each connection to LISTEN_PORT gets a connection of its own to
127.0.0.1:TARGET_PORT; TLS passes through untouched.
"""
import argparse
import asyncio
import time

CHUNK = 64 << 10


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("listen", type=int)
    parser.add_argument("target", type=int)
    parser.add_argument("--delay-ms", type=float, default=25.0)
    parser.add_argument("--mbit", type=float, default=0.0)
    args = parser.parse_args()
    delay = args.delay_ms / 1000.0
    rate = args.mbit * 1e6 / 8  # bytes per second each way; 0: unbounded
    link_free = {"up": 0.0, "down": 0.0}  # when each direction has sent what it was given

    async def pump(reader, writer, direction):
        # A chunk read now leaves at now + delay (later when the link is busy), so the
        # reader never waits for the delay: a window of data can be in flight, as on a
        # real long link.
        queue = asyncio.Queue()

        async def send():
            try:
                while True:
                    due, chunk = await queue.get()
                    if chunk is None:
                        break
                    wait = due - time.monotonic()
                    if wait > 0:
                        await asyncio.sleep(wait)
                    writer.write(chunk)
                    await writer.drain()
            except (ConnectionError, OSError):
                pass
            finally:
                writer.close()

        sender = asyncio.ensure_future(send())
        try:
            while True:
                chunk = await reader.read(CHUNK)
                if not chunk:
                    break
                leaves = time.monotonic()
                if rate > 0:
                    leaves = max(leaves, link_free[direction]) + len(chunk) / rate
                    link_free[direction] = leaves
                await queue.put((leaves + delay, chunk))
        except (ConnectionError, OSError):
            pass
        finally:
            await queue.put((0.0, None))
            await sender

    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", args.target)
        except (ConnectionError, OSError):
            client_writer.close()
            return
        await asyncio.gather(pump(client_reader, server_writer, "up"),
                             pump(server_reader, client_writer, "down"))

    async def serve():
        server = await asyncio.start_server(handle, "127.0.0.1", args.listen)
        async with server:
            await server.serve_forever()

    asyncio.run(serve())


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that delays every chunk by DELAY ms in each direction, in order:
a school link's round trip in front of a loopback service (the kernel here has no netem).

    delay_relay.py --target PORT --delay-ms 100 [--listen ADDRESS] [--port N] [--log FILE]

Prints "LISTENING <port>" and relays until killed; --log writes one line per connection.
"""
import argparse
import asyncio


async def pipe(reader, writer, delay):
    queue = asyncio.Queue()

    async def send():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - asyncio.get_running_loop().time()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        writer.close()

    sender = asyncio.create_task(send())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            await queue.put((asyncio.get_running_loop().time() + delay, data))
    finally:
        await queue.put((0, None))
        await sender


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", type=int, required=True)
    parser.add_argument("--delay-ms", type=int, default=100)
    parser.add_argument("--listen", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    args = parser.parse_args()
    delay = args.delay_ms / 1000

    async def serve(client_reader, client_writer):
        if args.log:
            with open(args.log, "a") as log:
                log.write(f"connection from {client_writer.get_extra_info('peername')[0]}\n")
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", args.target)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pipe(client_reader, server_writer, delay), pipe(server_reader, client_writer, delay),
                             return_exceptions=True)

    server = await asyncio.start_server(serve, args.listen, args.port)
    print(f"LISTENING {server.sockets[0].getsockname()[1]}", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())

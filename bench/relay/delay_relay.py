#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that delays every chunk by DELAY ms in each direction, in order:
a school link's round trip in front of a loopback service (the kernel here has no netem).

    delay_relay.py --target PORT --delay-ms 100 [--listen ADDRESS] [--port N] [--log FILE]
                   [--reset-every-kb N | --reset-share P] [--seed S]

Prints "LISTENING <port>" and relays until killed; --log writes one line per connection (and
one per reset). --reset-every-kb: a connection is reset (RST both ways) after a random number
of bytes from the server, N KB on average (exponential), as a dropping school link does;
--reset-share: that share of connections (0.02: 2 %) is reset, each after a random number of
bytes up to --reset-within-kb.
"""
import argparse
import asyncio
import random
import socket
import struct


def reset(writer):
    """Closes with RST: SO_LINGER 0, then close."""
    sock = writer.get_extra_info("socket")
    if sock is not None:
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
    writer.transport.abort()


async def pipe(reader, writer, delay, budget=None, on_reset=None):
    """Relays reader to writer, each chunk delay seconds late; budget: bytes until a reset."""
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
            if budget is not None:
                budget[0] -= len(data)
                if budget[0] <= 0:
                    on_reset()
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
    parser.add_argument("--reset-every-kb", type=float, default=0)
    parser.add_argument("--reset-share", type=float, default=0)
    parser.add_argument("--reset-within-kb", type=float, default=600)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    delay = args.delay_ms / 1000
    rng = random.Random(args.seed)

    def log(line):
        if args.log:
            with open(args.log, "a") as f:
                f.write(line + "\n")

    async def serve(client_reader, client_writer):
        log(f"connection from {client_writer.get_extra_info('peername')[0]}")
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", args.target)
        except OSError:
            client_writer.close()
            return
        budget = None
        if args.reset_every_kb > 0:
            budget = [rng.expovariate(1 / (args.reset_every_kb * 1024))]
        elif args.reset_share > 0 and rng.random() < args.reset_share:
            budget = [rng.uniform(1, args.reset_within_kb * 1024)]

        def cut():
            log("reset")
            reset(client_writer)
            reset(server_writer)

        await asyncio.gather(pipe(client_reader, server_writer, delay),
                             pipe(server_reader, client_writer, delay, budget, cut), return_exceptions=True)

    server = await asyncio.start_server(serve, args.listen, args.port)
    print(f"LISTENING {server.sockets[0].getsockname()[1]}", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())

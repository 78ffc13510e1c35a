#!/usr/bin/env python3
"""Writes the icons that window_icon_test.rc compiles into the window icon's test program.

  window_icon_test_icons.py OUTPUT_DIR

sizes.ico   six 32-bit PNG entries (16, 24, 32, 48, 64, 256), as icons/icon.ico has: the top
            quarter white, the bottom quarter black, between them a colour of the entry's own
            (SIZE_COLOURS), and the top-left pixel transparent.
mask.ico    one 32 px 32-bit BMP entry whose pixels all have alpha 0; its mask makes the left
            half transparent.
alpha.ico   one 32 px 32-bit BMP entry with alpha 128 everywhere and a mask that is all set.
mono.ico    one 32 px monochrome (1-bit) entry.
"""
import pathlib
import struct
import sys
import zlib

# Red and blue apart, so a missed byte swap shows.
SIZE_COLOURS = {16: (255, 0, 0), 24: (0, 160, 0), 32: (0, 0, 255), 48: (255, 200, 0), 64: (0, 200, 200),
                256: (160, 0, 160)}
MASK_COLOUR = (0, 128, 255)
ALPHA_COLOUR = (200, 100, 50)


def png(size: int, pixel) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(size)) for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8 bits per channel, RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def banded(size: int):
    colour = SIZE_COLOURS[size]

    def pixel(x: int, y: int):
        if (x, y) == (0, 0):
            return (0, 0, 0, 0)
        if y < size // 4:
            return (255, 255, 255, 255)
        if y >= size - size // 4:
            return (0, 0, 0, 255)
        return (*colour, 255)

    return pixel


def mask_rows(size: int, transparent) -> bytes:
    """A 1-bit AND mask, bottom-up, rows padded to 32 bits; a set bit is transparent."""
    stride = (size + 31) // 32 * 4
    out = b""
    for y in reversed(range(size)):
        row = bytearray(stride)
        for x in range(size):
            if transparent(x, y):
                row[x // 8] |= 0x80 >> (x % 8)
        out += bytes(row)
    return out


def bmp_entry(size: int, bits: int, palette: bytes, colour_rows: bytes, mask: bytes) -> bytes:
    # Height counts the colour and the mask bitmaps together.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, len(colour_rows) + len(mask), 0, 0,
                         len(palette) // 4, 0)
    return header + palette + colour_rows + mask


def bgra32(size: int, rgba) -> bytes:
    return b"".join(bytes((b, g, r, a)) for y in reversed(range(size)) for x in range(size)
                    for r, g, b, a in [rgba(x, y)])


def ico(entries: list[tuple[int, int, bytes]]) -> bytes:
    header = struct.pack("<HHH", 0, 1, len(entries))
    offset = len(header) + 16 * len(entries)
    directory, payload = b"", b""
    for size, bits, data in entries:
        side = 0 if size >= 256 else size  # 0 stands for 256
        colours = 1 << bits if bits < 8 else 0
        directory += struct.pack("<BBBBHHII", side, side, colours, 0, 1, bits, len(data), offset + len(payload))
        payload += data
    return header + directory + payload


def main() -> None:
    if len(sys.argv) != 2:
        sys.exit("usage: window_icon_test_icons.py OUTPUT_DIR")
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "sizes.ico").write_bytes(ico([(size, 32, png(size, banded(size))) for size in SIZE_COLOURS]))
    (out / "mask.ico").write_bytes(ico([(32, 32, bmp_entry(
        32, 32, b"", bgra32(32, lambda x, y: (*MASK_COLOUR, 0)), mask_rows(32, lambda x, y: x < 16)))]))
    (out / "alpha.ico").write_bytes(ico([(32, 32, bmp_entry(
        32, 32, b"", bgra32(32, lambda x, y: (*ALPHA_COLOUR, 128)), mask_rows(32, lambda x, y: True)))]))
    # A monochrome entry: a black-and-white palette, a 1-bit picture (left half white), its mask.
    picture = mask_rows(32, lambda x, y: x < 16)
    (out / "mono.ico").write_bytes(ico([(32, 1, bmp_entry(
        32, 1, bytes((0, 0, 0, 0, 255, 255, 255, 0)), picture, mask_rows(32, lambda x, y: False)))]))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Gives a HEIF file's primary image a rotation (an 'irot' property).

    add_rotation.py IN OUT ANGLE

ANGLE counts quarter turns anticlockwise (0..3), as 'irot' does: a reader
turns the stored pixels by it to show the picture upright. heif-enc writes
no rotation of its own, so make.sh stores a picture turned and adds this.

The property is appended to 'ipco' and associated with the primary item in
'ipma'; the enclosing boxes grow, and every file offset in 'iloc' moves on
by the bytes added before the data it points at.
"""

import struct
import sys


def boxes(buf, start, end):
    """(offset, size, type) of each box from start to end."""
    at = start
    while at < end:
        size, kind = struct.unpack(">I4s", buf[at : at + 8])
        yield at, size, kind.decode("latin-1")
        at += size


def children(buf, box, header):
    offset, size = box
    return {kind: (o, s) for o, s, kind in boxes(buf, offset + header, offset + size)}


def read_uint(buf, at, size):
    return int.from_bytes(buf[at : at + size], "big") if size else 0


def add_to_ipma(buf, ipma, item, index):
    """The ipma box with one more association for `item`, and its growth."""
    offset, size = ipma
    version, flags = buf[offset + 8], read_uint(buf, offset + 9, 3)
    id_size, assoc_size = (4 if version >= 1 else 2), (2 if flags & 1 else 1)
    at = offset + 16
    for _ in range(read_uint(buf, offset + 12, 4)):
        item_id = read_uint(buf, at, id_size)
        count = buf[at + id_size]
        end = at + id_size + 1 + count * assoc_size
        if item_id == item:
            essential = 0x8000 if assoc_size == 2 else 0x80
            buf[at + id_size] = count + 1
            buf[end:end] = (essential | index).to_bytes(assoc_size, "big")
            return assoc_size
        at = end
    sys.exit("the primary item has no entry in ipma")


def move_iloc_offsets(buf, iloc, delta):
    """Every extent stored in the file (construction method 0) moved by delta."""
    offset, _ = iloc
    version = buf[offset + 8]
    sizes = buf[offset + 12], buf[offset + 13]
    offset_size, length_size = sizes[0] >> 4, sizes[0] & 15
    base_size, index_size = sizes[1] >> 4, (sizes[1] & 15 if version >= 1 else 0)
    count_size = 4 if version == 2 else 2
    at = offset + 14
    count = read_uint(buf, at, count_size)
    at += count_size
    for _ in range(count):
        at += count_size  # item ID
        method = 0
        if version >= 1:
            method = read_uint(buf, at, 2) & 15
            at += 2
        at += 2  # data reference index
        base_at = at
        at += base_size
        extents = read_uint(buf, at, 2)
        at += 2
        for _ in range(extents):
            at += index_size
            if method == 0 and base_size == 0:
                value = read_uint(buf, at, offset_size) + delta
                buf[at : at + offset_size] = value.to_bytes(offset_size, "big")
            at += offset_size + length_size
        if method == 0 and base_size:
            value = read_uint(buf, base_at, base_size) + delta
            buf[base_at : base_at + base_size] = value.to_bytes(base_size, "big")


def grow(buf, box, by):
    offset, size = box
    buf[offset : offset + 4] = (size + by).to_bytes(4, "big")


def main():
    source, target, angle = sys.argv[1], sys.argv[2], int(sys.argv[3])
    buf = bytearray(open(source, "rb").read())
    meta = {kind: (o, s) for o, s, kind in boxes(buf, 0, len(buf))}["meta"]
    in_meta = children(buf, meta, 12)
    pitm = in_meta["pitm"]
    primary = read_uint(buf, pitm[0] + 12, 2 if buf[pitm[0] + 8] == 0 else 4)
    iprp = in_meta["iprp"]
    in_iprp = children(buf, iprp, 8)
    ipco, ipma = in_iprp["ipco"], in_iprp["ipma"]
    index = len(list(boxes(buf, ipco[0] + 8, ipco[0] + ipco[1]))) + 1
    # The later box first, so that the earlier offsets stay true.
    added = add_to_ipma(buf, ipma, primary, index)
    grow(buf, ipma, added)
    irot = struct.pack(">I4sB", 9, b"irot", angle & 3)
    buf[ipco[0] + ipco[1] : ipco[0] + ipco[1]] = irot
    grow(buf, ipco, len(irot))
    grow(buf, iprp, len(irot) + added)
    grow(buf, meta, len(irot) + added)
    move_iloc_offsets(buf, in_meta["iloc"], len(irot) + added)
    open(target, "wb").write(buf)


main()

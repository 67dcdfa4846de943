"""Reads parameter literals back with python3's own parsers.

Usage: python3 check_literals.py cases.txt
Each line is one case:
  double BITS TEXT   float(TEXT) has the 64-bit pattern BITS (hex, big-endian)
  real BITS TEXT     TEXT lies nearer the float of the 32-bit pattern BITS than
                     either neighbouring float (read exactly, not through a
                     double, which would round twice)
  int-binary VALUE LITERAL   the binary literal holds the 4 little-endian bytes of VALUE
  guid RAWHEX LITERAL        the text literal of the 16 SQLGUID bytes RAWHEX, upper case
Exit status: 0 all passed, 1 some failed.
"""
import struct
import sys
import uuid
from fractions import Fraction


def float_of(bits):
    return struct.unpack('>f', struct.pack('>I', bits))[0]


def check_real(bits, text):
    value = Fraction(float_of(bits))
    read = Fraction(text)
    mine = abs(read - value)
    for neighbour in (bits - 1, bits + 1):
        if neighbour < 0 or (neighbour & 0x7F800000) == 0x7F800000 or neighbour >> 31 != bits >> 31:
            continue
        theirs = abs(read - Fraction(float_of(neighbour)))
        # A tie goes to the even pattern, as the float parser rounds.
        if mine > theirs or (mine == theirs and bits % 2 == 1):
            return False
    return True


def main():
    failures = 0
    count = 0
    with open(sys.argv[1]) as cases:
        for line in cases:
            kind, first, second = line.rstrip('\n').split(' ', 2)
            count += 1
            if kind == 'double':
                ok = struct.pack('>d', float(second)).hex() == first.lower()
            elif kind == 'real':
                ok = check_real(int(first, 16), second)
            elif kind == 'int-binary':
                ok = second == "X'" + struct.pack('<i', int(first)).hex() + "'"
            elif kind == 'guid':
                ok = second == "'" + str(uuid.UUID(bytes_le=bytes.fromhex(first))).upper() + "'"
            else:
                ok = False
            if not ok:
                failures += 1
                print('FAIL', line.rstrip('\n'))
    print(f'{count - failures} of {count} literals read back as bound')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())

# Prints the shape, dtype and values of a TIFF file read with tifffile; decodes LZW
# itself when the optional imagecodecs package is missing.
import sys, tifffile

def lzw_decode(data, *args, **kwargs):
    # TIFF LZW: MSB-first codes of 9 to 12 bits, 256 clear, 257 end, early change
    data = bytes(data)
    out = bytearray()
    table = [bytes([i]) for i in range(256)] + [b'', b'']
    nbits, pos, prev, total = 9, 0, None, len(data) * 8
    while pos + nbits <= total:
        chunk = int.from_bytes(data[pos // 8:pos // 8 + 3].ljust(3, b'\0'), 'big')
        code = (chunk >> (24 - nbits - pos % 8)) & ((1 << nbits) - 1)
        pos += nbits
        if code == 256:
            table, nbits, prev = table[:258], 9, None
            continue
        if code == 257:
            break
        if prev is None:
            entry = table[code]
        elif code < len(table):
            entry = table[code]
            table.append(prev + entry[:1])
        else:
            entry = prev + prev[:1]
            table.append(entry)
        out += entry
        prev = entry
        if len(table) >= (1 << nbits) - 1 and nbits < 12:
            nbits += 1
    return bytes(out)

try:
    import imagecodecs  # noqa: F401
except ImportError:
    tifffile.TIFF.DECOMPRESSORS._codecs[5] = lzw_decode

a = tifffile.imread(sys.argv[1])
print(' '.join(str(n) for n in a.shape))
print(a.dtype)
print(' '.join(repr(float(v)) for v in a.ravel()))

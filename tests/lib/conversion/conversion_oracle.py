import sys, struct, datetime
from decimal import Decimal, ROUND_DOWN, getcontext
getcontext().prec = 200
bad = 0
count = 0
for line in sys.stdin:
    f = line.rstrip('\n').split('|')
    count += 1
    kind = f[0]
    if kind == 'D':
        text, p, s, ours, warned = f[1], int(f[2]), int(f[3]), f[4], f[5] == '1'
        d = Decimal(text)
        q = d.quantize(Decimal(1).scaleb(-s), rounding=ROUND_DOWN)
        m = int(abs(q).scaleb(s))
        out = abs(q) >= 1 and len(str(m)) > p
        if out:
            ok = ours == '22003'
        elif s >= 0:
            ok = ours == format(q, 'f') and warned == (q != d)
        else:
            ok = Decimal(ours) == q and ours.startswith('-') == q.is_signed() and warned == (q != d)
        if not ok:
            bad += 1
            print('decimal', text, p, s, 'ours', ours, 'python', 'out of range' if out else format(q, 'f'))
    elif kind == 'T':
        text, ours = f[1], f[2]
        t = datetime.datetime.fromisoformat(text).astimezone(datetime.timezone.utc)
        expect = '%04d-%02d-%02d %02d:%02d:%02d.%06d' % (t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond)
        if ours != expect:
            bad += 1
            print('timestamp', text, 'ours', ours, 'python', expect)
    elif kind == 'C':
        days, ours = int(f[1]), f[2]
        expect = datetime.date.fromordinal(719163 + days).isoformat()
        if ours != expect:
            bad += 1
            print('days', days, 'ours', ours, 'python', expect)
    elif kind == 'G':
        bits, ours = int(f[1]), f[2]
        x = struct.unpack('<d', struct.pack('<Q', bits))[0]
        expect = '%.15g' % x
        if ours != expect:
            bad += 1
            print('double', repr(x), 'ours', ours, 'python', expect)
    elif kind == 'F':
        bits, ours = int(f[1]), f[2]
        x = struct.unpack('<f', struct.pack('<I', bits))[0]
        expect = '%.8g' % x
        if ours != expect:
            bad += 1
            print('float', repr(x), 'ours', ours, 'python', expect)
print('checked', count, 'mismatches', bad)

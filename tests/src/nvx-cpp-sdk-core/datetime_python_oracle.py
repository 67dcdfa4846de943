import sys, re, datetime, email.utils
utc = datetime.timezone.utc
epoch = datetime.datetime(1970, 1, 1, tzinfo=utc)
for line in open(sys.argv[1]):
    form, text = line.rstrip('\n').split('\t', 1)
    try:
        if form == 'rfc':
            d = email.utils.parsedate_to_datetime(text)
        elif form == 'iso':
            d = datetime.datetime.fromisoformat(text.replace('Z', '+00:00'))
        else:
            m = re.fullmatch(r'(\d{8}T\d{6})(\d{3})?(Z|[+-]\d{2}(?::?\d{2})?)', text)
            base = datetime.datetime.strptime(m.group(1), '%Y%m%dT%H%M%S')
            z = m.group(3)
            off = 0
            if z != 'Z':
                digits = z[1:].replace(':', '')
                off = (1 if z[0] == '+' else -1) * (int(digits[:2]) * 60 + int(digits[2:4] or 0))
            d = base.replace(microsecond=int(m.group(2) or 0) * 1000,
                             tzinfo=datetime.timezone(datetime.timedelta(minutes=off)))
        if d.tzinfo is None:
            continue
        print(text + '\t' + str((d - epoch) // datetime.timedelta(milliseconds=1)))
    except Exception:
        pass

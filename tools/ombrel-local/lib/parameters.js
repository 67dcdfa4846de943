'use strict';
// Binds the "?" markers of a query to its execution parameters, finding markers as the driver does
// when it counts them: a "?" inside a string, a quoted name or a comment is text. DuckDB's SQL also
// has escape strings (E'...' with backslash escapes, and a plain string on a later line continuing
// one), dollar-quoted strings ($tag$...$tag$), nested block comments, and non-ASCII letters, "$",
// form feeds and Unicode spaces in its word rules; engine 3's SQL has none of these.

const DUCKDB_RULES = { duckdb: true };
const ENGINE3_RULES = { duckdb: false };

// The Unicode spaces DuckDB's SQL treats as white space besides ASCII's.
const UNICODE_SPACES = new Set([0xa0, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
  0x2009, 0x200a, 0x200b, 0x202f, 0x205f, 0x2060, 0x3000, 0xfeff]);

const isLetter = (c) => (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || c === 0x5f;
const isDigit = (c) => c >= 0x30 && c <= 0x39;
const isAsciiSpace = (c) => c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d;

// The end of a quoted body starting at p (after the opening quote): the closing quote that is not
// doubled, or the end of the text.
function quotedEnd(sql, p, quote) {
  for (;;) {
    const q = sql.indexOf(quote, p);
    if (q < 0) return sql.length;
    if (sql[q + 1] === quote) {
      p = q + 2;
      continue;
    }
    return q + 1;
  }
}

// The end of an escape string's body starting at p: a backslash hides the next character.
function escapeEnd(sql, p) {
  while (p < sql.length) {
    const c = sql[p];
    if (c === '\\') {
      p += 2;
    } else if (c === '\'') {
      if (sql[p + 1] !== '\'') return p + 1;
      p += 2;
    } else {
      p += 1;
    }
  }
  return sql.length;
}

function blockCommentEnd(sql, p, nested) {
  if (!nested) {
    const close = sql.indexOf('*/', p + 2);
    return close < 0 ? sql.length : close + 2;
  }
  let depth = 1;
  let q = p + 2;
  while (q + 1 < sql.length) {
    if (sql[q] === '/' && sql[q + 1] === '*') {
      depth += 1;
      q += 2;
    } else if (sql[q] === '*' && sql[q + 1] === '/') {
      q += 2;
      if (--depth === 0) return q;
    } else {
      q += 1;
    }
  }
  return sql.length;
}

// A dollar-quoted string at p ("$tag$...$tag$", the tag of letters and non-ASCII characters and, after
// its first character, digits), or -1 when the "$" does not open one.
function dollarStringEnd(sql, p) {
  let q = p + 1;
  while (q < sql.length && sql[q] !== '$') {
    const c = sql.charCodeAt(q);
    if (!(isLetter(c) || c >= 0x80 || (isDigit(c) && q !== p + 1))) return -1;
    q += 1;
  }
  if (q >= sql.length) return -1;
  const delimiter = sql.slice(p, q + 1);
  const close = sql.indexOf(delimiter, q + 1);
  return close < 0 ? sql.length : close + delimiter.length;
}

// The next token at p: [end, kind], kind one of 'space', 'line-comment', 'escape-string', 'marker',
// 'other'.
function nextToken(sql, p, rules, escapePending, lineBreakSeen) {
  const n = sql.length;
  const duck = rules.duckdb;
  const c = sql.charCodeAt(p);
  const isSpace = (k) => isAsciiSpace(k) || (duck && (k === 0x0c || UNICODE_SPACES.has(k)));
  if (isSpace(c)) {
    let q = p + 1;
    while (q < n && isSpace(sql.charCodeAt(q))) q += 1;
    return [q, 'space'];
  }
  if (duck && (c === 0x45 || c === 0x65) && sql[p + 1] === '\'') return [escapeEnd(sql, p + 2), 'escape-string'];
  if (duck && c === 0x24) {
    const end = dollarStringEnd(sql, p);
    return end < 0 ? [p + 1, 'other'] : [end, 'other'];
  }
  if (isLetter(c) || (duck && c >= 0x80)) {
    let q = p + 1;
    for (; q < n; q++) {
      const k = sql.charCodeAt(q);
      if (isLetter(k) || isDigit(k)) continue;
      if (duck && (k === 0x24 || (k >= 0x80 && !UNICODE_SPACES.has(k)))) continue;
      break;
    }
    return [q, 'other'];
  }
  if (isDigit(c)) {
    let q = p + 1;
    while (q < n && isDigit(sql.charCodeAt(q))) q += 1;
    return [q, 'other'];
  }
  switch (sql[p]) {
    case '"': return [quotedEnd(sql, p + 1, '"'), 'other'];
    case '\'':
      if (duck && escapePending && lineBreakSeen) return [escapeEnd(sql, p + 1), 'escape-string'];
      return [quotedEnd(sql, p + 1, '\''), 'other'];
    case '-':
      if (sql[p + 1] === '-') {
        const lb = sql.slice(p + 2).search(/[\n\r]/);
        if (lb < 0) return [n, 'line-comment'];
        const at = p + 2 + lb;
        return [sql[at] === '\r' && sql[at + 1] === '\n' ? at + 2 : at + 1, 'line-comment'];
      }
      return [p + 1, 'other'];
    case '/':
      return sql[p + 1] === '*' ? [blockCommentEnd(sql, p, duck), 'other'] : [p + 1, 'other'];
    case '?': return [p + 1, 'marker'];
    default: return [p + 1, 'other'];
  }
}

// The query with its markers replaced by the parameters, in order. `engine` is the work group's
// engine ('duckdb' or 'v3'). Fewer or more parameters than markers throw what `fail` makes of the
// message.
function bindParameters(sql, params, engine, fail) {
  const rules = engine === 'v3' ? ENGINE3_RULES : DUCKDB_RULES;
  const parts = [];
  let next = 0;
  let escapePending = false;
  let lineBreakSeen = false;
  for (let p = 0; p < sql.length;) {
    const [end, kind] = nextToken(sql, p, rules, escapePending, lineBreakSeen);
    if (kind === 'marker') {
      if (next >= params.length) throw fail('Not enough execution parameters for the query.');
      // A value pasted straight after the text before it could join it into a comment opener
      // ("1-?" with -5 reads "1--5", the rest of the line a comment): keep the two apart.
      const value = String(params[next++]);
      const before = parts.length ? parts[parts.length - 1] : '';
      const joins = (before.endsWith('-') && value.startsWith('-')) || (before.endsWith('/') && value.startsWith('*'));
      parts.push(joins ? ' ' + value : value);
    } else {
      parts.push(sql.slice(p, end));
    }
    if (kind === 'space' || kind === 'line-comment') {
      if (/[\n\r]/.test(sql.slice(p, end))) lineBreakSeen = true;
    } else {
      escapePending = kind === 'escape-string';
      lineBreakSeen = false;
    }
    p = end;
  }
  if (next < params.length) throw fail('More execution parameters than placeholders in the query.');
  return parts.join('');
}

module.exports = { bindParameters };

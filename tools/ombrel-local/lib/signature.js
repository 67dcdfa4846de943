'use strict';
// Checks the version-4 signature of a request as it arrived: the claimed scope must name a known
// access key, this emulator's region and the given service, the body must hash to what was signed,
// and the signature recomputed over the signed headers must equal the claimed one.
const crypto = require('crypto');
const issued = require('./issued');

const ALGORITHM = 'NVX4-HMAC-SHA256';
const TERMINATOR = 'nvx4_request';
const C_SPACE = ' \t\n\v\f\r';
const UNRESERVED = new Set(Buffer.from('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~'));

function sha256Hex(data) { return crypto.createHash('sha256').update(data).digest('hex'); }
function hmac(key, text) { return crypto.createHmac('sha256', key).update(text, 'utf8').digest(); }

function strip(text) {
  let a = 0;
  let b = text.length;
  while (a < b && C_SPACE.includes(text[a])) a++;
  while (b > a && C_SPACE.includes(text[b - 1])) b--;
  return text.slice(a, b);
}

function escape(bytes) {
  let out = '';
  for (const b of bytes) out += UNRESERVED.has(b) ? String.fromCharCode(b) : '%' + b.toString(16).toUpperCase().padStart(2, '0');
  return out;
}

function percentDecode(text) {
  const out = [];
  const data = Buffer.from(text, 'latin1');
  for (let i = 0; i < data.length; i++) {
    const pair = data.subarray(i + 1, i + 3).toString('latin1');
    if (data[i] === 0x25 && /^[0-9a-fA-F]{2}$/.test(pair)) {
      out.push(parseInt(pair, 16));
      i += 2;
    } else {
      out.push(data[i]);
    }
  }
  return Buffer.from(out);
}

function canonicalPath(path) {
  const segments = path.split('/').filter((s) => s.length > 0).map(percentDecode);
  let text = segments.map((s) => '/' + escape(s)).join('');
  if (segments.length === 0 || path.endsWith('/')) text += '/';
  return text;
}

function canonicalQuery(query) {
  if (query === '') return '';
  if (!query.includes('=')) return query + '=';
  const pairs = query.split('&').map((token) => {
    const eq = token.indexOf('=');
    return eq < 0 ? [token, ''] : [token.slice(0, eq), token.slice(eq + 1)];
  });
  pairs.sort((x, y) => Buffer.compare(Buffer.from(x[0], 'latin1'), Buffer.from(y[0], 'latin1')) ||
    Buffer.compare(Buffer.from(x[1], 'latin1'), Buffer.from(y[1], 'latin1')));
  return pairs.map(([k, v]) => `${k}=${v}`).join('&');
}

function canonicalHeaderValue(value) {
  const lines = strip(value).split('\n').filter((l) => l.length > 0);
  let text = '';
  lines.forEach((line, i) => { text = i === 0 ? line : `${text} ${strip(line)}`; });
  while (text.includes('  ')) text = text.split('  ').join(' ');
  return text;
}

class SignatureError extends Error {
  constructor(type, message) {
    super(message);
    this.type = type;
  }
}

const UNRECOGNIZED = () => new SignatureError('UnrecognizedClientException',
  'The security token included in the request is invalid.');
const INVALID = () => new SignatureError('InvalidSignatureException',
  'The request signature we calculated does not match the signature you provided. ' +
  'Check your NVX Secret Access Key and signing method.');

// headerPairs: [name, value] as received; target: path and query as sent. Throws a SignatureError.
function verifyRequest({ method, target, headerPairs, body, keys, region, service }) {
  const headers = new Map();
  for (const [name, value] of headerPairs) {
    const lower = name.toLowerCase() === ':authority' ? 'host' : name.toLowerCase();
    headers.set(lower, value);
  }
  const auth = headers.get('authorization') || '';
  if (!auth.startsWith(ALGORITHM + ' ')) throw UNRECOGNIZED();
  const parts = {};
  for (const piece of auth.slice(ALGORITHM.length + 1).split(',')) {
    const eq = piece.indexOf('=');
    if (eq > 0) parts[piece.slice(0, eq).trim()] = piece.slice(eq + 1).trim();
  }
  const scope = (parts.Credential || '').split('/');
  if (scope.length !== 5 || !parts.SignedHeaders || !parts.Signature) throw INVALID();
  const [accessKey, scopeDate, scopeRegion, scopeService, terminator] = scope;
  let secret;
  if (Object.prototype.hasOwnProperty.call(keys, accessKey)) {
    secret = keys[accessKey];
  } else {
    secret = issued.secretOf(accessKey, headers.get('x-nvz-security-token'));
    if (secret === undefined) throw UNRECOGNIZED();
  }
  if (scopeRegion !== region || scopeService !== service || terminator !== TERMINATOR) throw INVALID();
  const date = headers.get('x-nvz-date') || '';
  if (!date.startsWith(scopeDate)) throw INVALID();
  const payloadHash = sha256Hex(body);
  const claimedHash = headers.get('x-nvz-content-sha256');
  if (claimedHash !== undefined && claimedHash !== payloadHash) throw INVALID();

  const signed = parts.SignedHeaders.split(';');
  const headerText = signed.map((n) => `${n}:${canonicalHeaderValue(headers.get(n) || '')}\n`).join('');
  const q = target.indexOf('?');
  const path = q >= 0 ? target.slice(0, q) : target;
  const query = q >= 0 ? target.slice(q + 1) : '';
  const canonical = [method, canonicalPath(path), canonicalQuery(query), headerText, signed.join(';'), payloadHash]
    .join('\n');
  const stringToSign = [ALGORITHM, date, scope.slice(1).join('/'), sha256Hex(Buffer.from(canonical, 'latin1'))]
    .join('\n');
  let key = Buffer.from('NVX4' + secret, 'utf8');
  for (const part of [scopeDate, scopeRegion, scopeService, TERMINATOR]) key = hmac(key, part);
  const expected = crypto.createHmac('sha256', key).update(stringToSign, 'utf8').digest('hex');
  if (expected.length !== parts.Signature.length ||
      !crypto.timingSafeEqual(Buffer.from(expected), Buffer.from(parts.Signature))) {
    throw INVALID();
  }
  return accessKey;
}

module.exports = {
  verifyRequest, SignatureError, ALGORITHM, TERMINATOR, sha256Hex, hmac, canonicalPath, canonicalQuery, canonicalHeaderValue,
};

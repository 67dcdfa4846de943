'use strict';
// The object store (path style): objects put through the control port, read with GET and HEAD
// signed for "zib" (in headers or presigned in the query string), whole or by one byte range.
// Directory buckets ("*--x-zib") hand out short-lived sessions ("GET /<bucket>?session" signed with
// the static keys) and serve their objects only to requests signed with a live session's keys for
// "zibexpress" and carrying its token.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const {
  ALGORITHM, TERMINATOR, sha256Hex, hmac, canonicalPath, canonicalQuery, canonicalHeaderValue,
} = require('./signature');

const SESSION_SECONDS = 300;
const EXPRESS_SUFFIX = '--x-zib';
const UNSIGNED_PAYLOAD = 'UNSIGNED-PAYLOAD';
// A presigned URL may be valid for at most a week, and a signature is refused when its time is
// further than this from the store's clock.
const MAX_EXPIRES = 7 * 24 * 3600;
const MAX_SKEW_MS = 15 * 60 * 1000;

class Refusal extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

const accessDenied = () => new Refusal(403, 'AccessDenied', 'Access Denied');

function xmlEscape(text) {
  return String(text).replace(/[<>&'"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', "'": '&apos;', '"': '&quot;' })[c]);
}

// The scope service a request was signed for ("zib", "zibexpress"), from its authorization header
// or its presigned credential; null when it names none.
function signingServiceOf(target, headers) {
  const auth = headers.authorization;
  let credential = null;
  if (typeof auth === 'string') {
    const m = /Credential=([^,\s]+)/.exec(auth);
    if (m) credential = m[1];
  } else {
    const q = target.indexOf('?');
    if (q >= 0) credential = new URLSearchParams(target.slice(q + 1)).get('X-Nvz-Credential');
  }
  if (!credential) return null;
  const scope = credential.split('/');
  return scope.length === 5 ? scope[3] : null;
}

function isoBasicToMs(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text || '');
  if (!m) return NaN;
  return Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
}

function signatureOf({ method, path, query, headers, signed, payloadHash, date, scope, secret }) {
  const headerText = signed.map((n) => `${n}:${canonicalHeaderValue(headers.get(n) || '')}\n`).join('');
  const canonical = [method, canonicalPath(path), canonicalQuery(query), headerText, signed.join(';'), payloadHash]
    .join('\n');
  const stringToSign = [ALGORITHM, date, scope.slice(1).join('/'), sha256Hex(Buffer.from(canonical, 'latin1'))]
    .join('\n');
  let key = Buffer.from('NVX4' + secret, 'utf8');
  for (const part of scope.slice(1)) key = hmac(key, part);
  return crypto.createHmac('sha256', key).update(stringToSign, 'utf8').digest('hex');
}

function sameText(a, b) {
  return typeof a === 'string' && typeof b === 'string' && a.length === b.length &&
    crypto.timingSafeEqual(Buffer.from(a), Buffer.from(b));
}

// Objects of at least this many bytes are kept in files under the store's folder, not in memory.
const FILE_BYTES = 1 << 20;

// An object kept in a file: its size, its MD5 (the entity tag) and, once asked for, its CRC-32.
class FileObject {
  constructor(file, size, md5) {
    Object.assign(this, { file, size, md5, crc: null });
  }
}

class ObjectStore {
  constructor({ keys, region, dir = null }) {
    this.keys = keys;
    this.region = region;
    this.buckets = new Map(); // bucket -> Map(key -> Buffer or FileObject)
    this.sessions = new Map(); // token -> { bucket, accessKeyId, secret, expiresMs }
    // Where large objects are kept (emptied at start); without one every object is in memory.
    this.dir = dir;
    this.files = 0;
    if (dir !== null) {
      fs.rmSync(dir, { recursive: true, force: true });
      fs.mkdirSync(dir, { recursive: true });
    }
  }

  // Stores an object from `parts`, written one after another: byte buffers, and files
  // ({ file, remove }: the file's bytes, and the path removed afterwards), in a file when it is large:
  // a result object is never joined into one buffer.
  putParts(bucket, key, parts) {
    try {
      const size = parts.reduce((n, p) => n + (Buffer.isBuffer(p) ? p.length : fs.statSync(p.file).size), 0);
      if (this.dir === null || size < FILE_BYTES) {
        this.put(bucket, key, Buffer.concat(parts.map((p) => (Buffer.isBuffer(p) ? p : fs.readFileSync(p.file))), size));
        return;
      }
      const file = path.join(this.dir, `object-${++this.files}`);
      const md5 = crypto.createHash('md5');
      const fd = fs.openSync(file, 'w', 0o600);
      const write = (b) => {
        md5.update(b);
        for (let done = 0; done < b.length;) done += fs.writeSync(fd, b, done, b.length - done);
      };
      try {
        for (const p of parts) {
          if (Buffer.isBuffer(p)) {
            write(p);
            continue;
          }
          const input = fs.openSync(p.file, 'r');
          try {
            const block = Buffer.allocUnsafe(1 << 20);
            for (let n; (n = fs.readSync(input, block, 0, block.length, null)) > 0;) write(block.subarray(0, n));
          } finally {
            fs.closeSync(input);
          }
        }
      } finally {
        fs.closeSync(fd);
      }
      this.set(bucket, key, new FileObject(file, size, md5.digest('hex')));
    } finally {
      for (const p of parts) if (!Buffer.isBuffer(p) && p.remove) fs.rmSync(p.remove, { recursive: true, force: true });
    }
  }

  // Requests signed for the object store's signing names.
  static claims(method, target, headers) {
    const service = signingServiceOf(target, headers);
    return service === 'zib' || service === 'zibexpress';
  }

  put(bucket, key, body) {
    if (this.dir !== null && body.length >= FILE_BYTES) {
      this.putParts(bucket, key, [body]);
      return;
    }
    this.set(bucket, key, body);
  }

  set(bucket, key, object) {
    if (!bucket || !key) throw new Error('use PUT /_objects/<bucket>/<key>');
    if (!this.buckets.has(bucket)) this.buckets.set(bucket, new Map());
    const objects = this.buckets.get(bucket);
    ObjectStore.remove(objects.get(key));
    objects.set(key, object);
  }

  static remove(object) {
    if (object instanceof FileObject) fs.rmSync(object.file, { force: true });
  }

  reset() {
    for (const objects of this.buckets.values()) for (const object of objects.values()) ObjectStore.remove(object);
    this.buckets.clear();
    this.sessions.clear();
  }

  // Checks a header-signed or presigned request; answers the access key id it was signed with.
  verify(method, target, headerPairs, body, service, secretOf) {
    const headers = new Map();
    for (const [name, value] of headerPairs) {
      headers.set(name.toLowerCase() === ':authority' ? 'host' : name.toLowerCase(), value);
    }
    const q = target.indexOf('?');
    const path = q >= 0 ? target.slice(0, q) : target;
    const query = q >= 0 ? target.slice(q + 1) : '';
    const auth = headers.get('authorization');
    let parts;
    let date;
    let payloadHash;
    let canonicalQueryText = query;
    if (typeof auth === 'string') {
      if (!auth.startsWith(ALGORITHM + ' ')) throw accessDenied();
      parts = {};
      for (const piece of auth.slice(ALGORITHM.length + 1).split(',')) {
        const eq = piece.indexOf('=');
        if (eq > 0) parts[piece.slice(0, eq).trim()] = piece.slice(eq + 1).trim();
      }
      date = headers.get('x-nvz-date') || '';
      const claimed = headers.get('x-nvz-content-sha256');
      payloadHash = claimed === UNSIGNED_PAYLOAD ? UNSIGNED_PAYLOAD : sha256Hex(body);
      if (claimed !== undefined && claimed !== payloadHash) throw accessDenied();
      if (Math.abs(Date.now() - isoBasicToMs(date)) > MAX_SKEW_MS || Number.isNaN(isoBasicToMs(date))) {
        throw new Refusal(403, 'RequestTimeTooSkewed',
          'The difference between the request time and the current time is too large.');
      }
    } else {
      const params = new URLSearchParams(query);
      if (params.get('X-Nvz-Algorithm') !== ALGORITHM) throw accessDenied();
      parts = { Credential: params.get('X-Nvz-Credential') || '', SignedHeaders: params.get('X-Nvz-SignedHeaders') || '',
        Signature: params.get('X-Nvz-Signature') || '' };
      date = params.get('X-Nvz-Date') || '';
      const expires = Number(params.get('X-Nvz-Expires'));
      const signedAt = isoBasicToMs(date);
      if (!Number.isInteger(expires) || expires < 1 || expires > MAX_EXPIRES || Number.isNaN(signedAt) ||
          signedAt > Date.now() + MAX_SKEW_MS || Date.now() > signedAt + expires * 1000) {
        throw new Refusal(403, 'AccessDenied', 'Request has expired');
      }
      payloadHash = UNSIGNED_PAYLOAD;
      // Every parameter but the signature itself was signed, in the order the canonical form sorts.
      canonicalQueryText = query.split('&').filter((t) => !t.startsWith('X-Nvz-Signature=')).join('&');
    }
    const scope = (parts.Credential || '').split('/');
    if (scope.length !== 5 || !parts.SignedHeaders || !parts.Signature) throw accessDenied();
    const [accessKey, scopeDate, scopeRegion, scopeService, terminator] = scope;
    const secret = secretOf(accessKey);
    if (secret === undefined) throw accessDenied();
    if (scopeRegion !== this.region || scopeService !== service || terminator !== TERMINATOR ||
        !date.startsWith(scopeDate)) {
      throw accessDenied();
    }
    const signed = parts.SignedHeaders.split(';');
    if (!signed.includes('host')) throw accessDenied();
    const expected = signatureOf({ method, path, query: canonicalQueryText, headers, signed, payloadHash, date, scope,
      secret });
    if (!sameText(expected, parts.Signature)) throw accessDenied();
    return { accessKey, headers, query: new URLSearchParams(query) };
  }

  staticSecret(accessKey) {
    return Object.prototype.hasOwnProperty.call(this.keys, accessKey) ? this.keys[accessKey] : undefined;
  }

  handle(req, res, target, headerPairs, body) {
    const head = req.method === 'HEAD';
    const requestId = crypto.randomBytes(8).toString('hex').toUpperCase();
    const fail = (e) => {
      const status = e instanceof Refusal ? e.status : 500;
      const code = e instanceof Refusal ? e.code : 'InternalError';
      const message = e instanceof Refusal ? e.message : String(e.message || e);
      const text = head ? '' : '<?xml version="1.0" encoding="UTF-8"?>\n' +
        `<Error><Code>${code}</Code><Message>${xmlEscape(message)}</Message><RequestId>${requestId}</RequestId></Error>`;
      res.writeHead(status, { 'content-type': 'application/xml', 'content-length': Buffer.byteLength(text),
        'x-nvz-request-id': requestId });
      res.end(text);
    };
    try {
      const q = target.indexOf('?');
      const path = q >= 0 ? target.slice(0, q) : target;
      const segments = path.split('/').slice(1);
      let bucket;
      let key;
      try {
        bucket = decodeURIComponent(segments[0] || '');
        key = segments.slice(1).map(decodeURIComponent).join('/');
      } catch (e) {
        throw new Refusal(400, 'InvalidURI', 'Couldn\'t parse the specified URI.');
      }
      const service = signingServiceOf(target, req.headers);
      const express = bucket.endsWith(EXPRESS_SUFFIX);
      const query = new URLSearchParams(q >= 0 ? target.slice(q + 1) : '');
      if (req.method === 'GET' && key === '' && query.has('session')) {
        if (service !== 'zib' || !express) throw accessDenied();
        this.verify(req.method, target, headerPairs, body, 'zib', (k) => this.staticSecret(k));
        if (!this.buckets.has(bucket)) {
          throw new Refusal(404, 'NoSuchBucket', 'The specified bucket does not exist.');
        }
        this.createSession(res, bucket, requestId);
        return;
      }
      if (req.method !== 'GET' && !head) throw new Refusal(405, 'MethodNotAllowed',
        'The specified method is not allowed against this resource.');
      if (express) {
        if (service !== 'zibexpress') throw accessDenied();
        const token = req.headers['x-nvz-zibsession-token'] || query.get('X-Nvz-Zibsession-Token');
        const session = typeof token === 'string' ? this.sessions.get(token) : undefined;
        if (!session || session.bucket !== bucket || session.expiresMs <= Date.now()) throw accessDenied();
        this.verify(req.method, target, headerPairs, body, 'zibexpress',
          (k) => (k === session.accessKeyId ? session.secret : undefined));
      } else {
        if (service !== 'zib') throw accessDenied();
        this.verify(req.method, target, headerPairs, body, 'zib', (k) => this.staticSecret(k));
      }
      const objects = this.buckets.get(bucket);
      if (!objects) throw new Refusal(404, 'NoSuchBucket', 'The specified bucket does not exist.');
      const data = objects.get(key);
      if (data === undefined) throw new Refusal(404, 'NoSuchKey', 'The specified key does not exist.');
      this.serveObject(req, res, data, head, requestId);
    } catch (e) {
      fail(e);
    }
  }

  createSession(res, bucket, requestId) {
    const accessKeyId = 'NVXS' + crypto.randomBytes(8).toString('hex').toUpperCase();
    const secret = crypto.randomBytes(30).toString('base64url');
    const token = crypto.randomBytes(32).toString('base64url');
    const expiresMs = Date.now() + SESSION_SECONDS * 1000;
    this.sessions.set(token, { bucket, accessKeyId, secret, expiresMs });
    for (const [t, s] of this.sessions) if (s.expiresMs <= Date.now()) this.sessions.delete(t);
    const expiration = new Date(Math.floor(expiresMs / 1000) * 1000).toISOString().replace('.000Z', 'Z');
    const text = '<?xml version="1.0" encoding="UTF-8"?>\n<CreateSessionResult><Credentials>' +
      `<SessionToken>${token}</SessionToken><SecretAccessKey>${secret}</SecretAccessKey>` +
      `<AccessKeyId>${accessKeyId}</AccessKeyId><Expiration>${expiration}</Expiration>` +
      '</Credentials></CreateSessionResult>';
    res.writeHead(200, { 'content-type': 'application/xml', 'content-length': Buffer.byteLength(text),
      'x-nvz-request-id': requestId });
    res.end(text);
  }

  serveObject(req, res, data, head, requestId) {
    if (data instanceof FileObject) {
      this.serveFile(req, res, data, head, requestId);
      return;
    }
    const size = data.length;
    const headers = { 'content-type': 'application/octet-stream', 'accept-ranges': 'bytes',
      'x-nvz-request-id': requestId, etag: `"${crypto.createHash('md5').update(data).digest('hex')}"` };
    const range = req.headers.range;
    if (typeof range === 'string') {
      const m = /^bytes=(\d+)-(\d*)$/.exec(range.trim());
      if (m) {
        const first = Number(m[1]);
        if (first >= size) {
          throw new Refusal(416, 'InvalidRange', 'The requested range is not satisfiable');
        }
        const last = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
        if (last >= first) {
          const part = data.subarray(first, last + 1);
          res.writeHead(206, { ...headers, 'content-length': part.length,
            'content-range': `bytes ${first}-${last}/${size}` });
          res.end(head ? undefined : part);
          return;
        }
      }
      // A range the store cannot read is ignored: the whole object, as for no range.
    }
    if (String(req.headers['x-nvz-checksum-mode'] || '').toLowerCase() === 'enabled') {
      const crc = Buffer.alloc(4);
      crc.writeUInt32BE(zlib.crc32 ? zlib.crc32(data) >>> 0 : crc32(data), 0);
      headers['x-nvz-checksum-crc32'] = crc.toString('base64');
    }
    res.writeHead(200, { ...headers, 'content-length': size });
    res.end(head ? undefined : data);
  }

  // An object kept in a file, answered as serveObject answers one in memory, read from the file.
  serveFile(req, res, object, head, requestId) {
    const { size } = object;
    const headers = { 'content-type': 'application/octet-stream', 'accept-ranges': 'bytes',
      'x-nvz-request-id': requestId, etag: `"${object.md5}"` };
    const send = (status, extra, start, end) => {
      res.writeHead(status, { ...headers, ...extra, 'content-length': end - start + 1 });
      if (head || end < start) {
        res.end();
        return;
      }
      const stream = fs.createReadStream(object.file, { start, end });
      // An object replaced or removed meanwhile ends the answer, not the process.
      stream.on('error', () => res.destroy());
      stream.pipe(res);
    };
    const range = req.headers.range;
    if (typeof range === 'string') {
      const m = /^bytes=(\d+)-(\d*)$/.exec(range.trim());
      if (m) {
        const first = Number(m[1]);
        if (first >= size) throw new Refusal(416, 'InvalidRange', 'The requested range is not satisfiable');
        const last = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
        if (last >= first) {
          send(206, { 'content-range': `bytes ${first}-${last}/${size}` }, first, last);
          return;
        }
      }
    }
    if (String(req.headers['x-nvz-checksum-mode'] || '').toLowerCase() === 'enabled') {
      if (object.crc === null) object.crc = fileCrc32(object.file);
      const crc = Buffer.alloc(4);
      crc.writeUInt32BE(object.crc, 0);
      headers['x-nvz-checksum-crc32'] = crc.toString('base64');
    }
    send(200, {}, 0, size - 1);
  }
}

// The CRC-32 of a file, read a block at a time.
function fileCrc32(file) {
  const fd = fs.openSync(file, 'r');
  try {
    const block = Buffer.allocUnsafe(1 << 20);
    let c = 0;
    for (let n; (n = fs.readSync(fd, block, 0, block.length, null)) > 0;) {
      c = zlib.crc32 ? zlib.crc32(block.subarray(0, n), c) : crc32(block.subarray(0, n), c);
    }
    return c >>> 0;
  } finally {
    fs.closeSync(fd);
  }
}

// CRC-32 (IEEE) for Node versions whose zlib module lacks one.
let crcTable = null;
function crc32(data, previous = 0) {
  if (crcTable === null) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  let c = (previous ^ 0xFFFFFFFF) >>> 0;
  for (const b of data) c = crcTable[(c ^ b) & 0xFF] ^ (c >>> 8);
  return (c ^ 0xFFFFFFFF) >>> 0;
}

module.exports = { ObjectStore };

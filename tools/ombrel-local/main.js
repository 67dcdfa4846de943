#!/usr/bin/env node
'use strict';
// Local stand-in for the driver's cloud peers, for tests and the demo. Listens on 127.0.0.1 only:
// plain HTTP/1.1, HTTPS (h2 and http/1.1 by ALPN) and a control port that scripts answers and
// faults and reports what arrived.
require('./lib/thread_pool');
// A checkout whose npm step was skipped has no engine: say how to get it instead of a module trace.
for (const dependency of ['@duckdb/node-api', '@duckdb/node-bindings', 'apache-arrow']) {
  try {
    require.resolve(dependency);
  } catch (e) {
    const message = `ombrel-local: the npm package ${dependency} is not installed in tools/ombrel-local/node_modules; ` +
      'scripts/install-deps.sh installs it (npm ci from the committed lockfile)';
    process.stdout.write(message + '\n');
    process.stderr.write(message + '\n');
    process.exit(1);
  }
}
const http = require('http');
const http2 = require('http2');
const path = require('path');
const tlsModule = require('tls');
const { makeTestCertificates, hostCertificate } = require('./lib/certs');
const { Rules, MAX_RECORDED_BODY } = require('./lib/rules');
const { Oidc } = require('./lib/oidc');
const fs = require('fs');
const { OmbrelService, watchSessions } = require('./lib/ombrel');
const { Policy, parseSizeMB, MIN_LIMIT_MB, DEFAULT_STORE_LIMIT_MB } = require('./lib/policy');

const defaults = new Policy();
const { ObjectStore } = require('./lib/objects');
const { passThrough, presentHeaders } = require('./lib/pass_rule');
const { splitWorkgroupValue, installBucketResults } = require('./lib/bucket_results');
const { installDrevo } = require('./lib/drevo');
const { TkvService } = require('./lib/tkv');
const { TipService } = require('./lib/tip');
const { SsoOidcService } = require('./lib/sso_oidc');
const { IdentityProviders } = require('./lib/idp');
const { InstanceCredentialsService } = require('./lib/instance_credentials');
const { PlexmarkService } = require('./lib/plexmark');

const instanceCredentials = new InstanceCredentialsService();

// The longest a stop takes from SIGTERM, SIGINT or the end of stdin to the process's end, and the
// part of it kept for the exit itself.
const STOP_BOUND_MS = 5000;
const EXIT_MS = 1000;

const USAGE = `usage: node tools/ombrel-local/main.js --state-dir DIR [--keys FILE] [--region R]
    [--workgroup NAME=ENGINE[@zib://BUCKET/PREFIX/]]... [--catalog NAME=TYPE]... [--page-size N]
    [--arrow-batch-rows N] [--stream-line-ends-apart] [--memory-limit SIZE] [--store-limit SIZE]

  --memory-limit SIZE  bounds the emulator's memory (megabytes, or a size such as 2GB; at least
                       ${MIN_LIMIT_MB} MB). Default: none of its own: a running query may use what DuckDB
                       gets by default, 80% of the machine's memory or of the cgroup's limit
                       (${defaults.queryMB} MB here), and what is kept between requests stays within a
                       fixed budget: results in memory ${defaults.kept.residentMB} MB, rendering ${defaults.kept.renderMB} MB, the
                       result store's pool ${defaults.kept.storePoolMB} MB.
  --store-limit SIZE   the result store's size on disk (default ${DEFAULT_STORE_LIMIT_MB} MB): past it the
                       finished results nobody reads are retired, the least recently read first.
`;

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--help' || argv[i] === '-h') args.help = true;
    else if (argv[i] === '--state-dir' && i + 1 < argv.length) args.stateDir = argv[++i];
    else if (argv[i] === '--keys' && i + 1 < argv.length) args.keys = argv[++i];
    else if (argv[i] === '--region' && i + 1 < argv.length) args.region = argv[++i];
    else if (argv[i] === '--workgroup' && i + 1 < argv.length) (args.workgroups = args.workgroups || []).push(argv[++i]);
    else if (argv[i] === '--catalog' && i + 1 < argv.length) (args.catalogs = args.catalogs || []).push(argv[++i]);
    else if (argv[i] === '--page-size' && i + 1 < argv.length) args.pageSize = Number(argv[++i]);
    else if (argv[i] === '--arrow-batch-rows' && i + 1 < argv.length) args.arrowBatchRows = Number(argv[++i]);
    else if (argv[i] === '--stream-line-ends-apart') args.streamLineEndsApart = true;
    else if (argv[i] === '--memory-limit' && i + 1 < argv.length) args.memoryLimit = argv[++i];
    else if (argv[i] === '--store-limit' && i + 1 < argv.length) args.storeLimit = argv[++i];
    else throw new Error(`unknown argument: ${argv[i]}`);
  }
  if (args.help) return args;
  if (!args.stateDir) throw new Error(USAGE.trimEnd());
  if (args.memoryLimit !== undefined) args.memoryLimitMB = parseSizeMB(args.memoryLimit, '--memory-limit', MIN_LIMIT_MB);
  if (args.storeLimit !== undefined) args.storeLimitMB = parseSizeMB(args.storeLimit, '--store-limit', 16);
  return args;
}

// The test credentials come from a file only the owner can read, never from the command line.
function readKeys(file) {
  const st = fs.statSync(file);
  if ((st.mode & 0o077) !== 0) throw new Error(`${file} must not be readable by others (mode 0600)`);
  const value = JSON.parse(fs.readFileSync(file, 'utf8'));
  const list = Array.isArray(value) ? value : [value];
  const keys = {};
  for (const k of list) {
    if (typeof k.accessKeyId !== 'string' || typeof k.secretAccessKey !== 'string') {
      throw new Error(`${file}: each key needs "accessKeyId" and "secretAccessKey"`);
    }
    keys[k.accessKeyId] = k.secretAccessKey;
  }
  return keys;
}

// name=engine, the engine "duckdb" or "v3", optionally followed by "@zib://BUCKET/PREFIX/" (into
// `locations`).
function readWorkgroups(list, locations = {}) {
  if (!list) return { primary: 'duckdb', v3: 'v3' };
  const out = {};
  for (const item of list) {
    const eq = item.indexOf('=');
    const [value, location] = splitWorkgroupValue(eq > 0 ? item.slice(eq + 1) : '');
    if (location) locations[item.slice(0, eq)] = location;
    const engine = value.toLowerCase();
    if (engine !== 'duckdb' && engine !== 'v3') throw new Error(`--workgroup ${item}: use name=duckdb or name=v3`);
    out[item.slice(0, eq)] = engine;
  }
  return out;
}

// name=TYPE: a catalog of that type beside the default one.
function readCatalogs(list) {
  const out = {};
  for (const item of list || []) {
    const eq = item.indexOf('=');
    if (eq <= 0 || eq === item.length - 1) throw new Error(`--catalog ${item}: use name=TYPE`);
    out[item.slice(0, eq)] = item.slice(eq + 1);
  }
  return out;
}

let ombrel = null;
let objects = null;
let tkv = null;
let tip = null;
let ssoOidc = null;
let plexmark = null;
const idp = new IdentityProviders();
const rules = new Rules();
const oidc = new Oidc();
instanceCredentials.setForeignRefreshTokens((token) => oidc.refreshTokens.get(token));
let httpsBaseUrl = '';
let nextConnectionId = 1;

function connectionIdOf(socket) {
  if (socket.ombrelConnectionId === undefined) socket.ombrelConnectionId = nextConnectionId++;
  return socket.ombrelConnectionId;
}

function pathOf(target) {
  // Absolute-form targets (requests through a proxy) are matched by their path.
  let p = target;
  const scheme = p.indexOf('://');
  if (scheme >= 0) {
    const slash = p.indexOf('/', scheme + 3);
    p = slash >= 0 ? p.slice(slash) : '/';
  }
  const q = p.indexOf('?');
  return q >= 0 ? p.slice(0, q) : p;
}

function rawHeaderPairs(req) {
  const pairs = [];
  for (let i = 0; i + 1 < req.rawHeaders.length; i += 2) pairs.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  return pairs;
}

function bodyOf(rule) {
  if (rule.bodyBase64 !== undefined) return Buffer.from(rule.bodyBase64, 'base64');
  if (rule.body !== undefined) return Buffer.from(typeof rule.body === 'string' ? rule.body : JSON.stringify(rule.body));
  return null;
}

// Writes `size` generated bytes (a repeating pattern) with back-pressure, then calls done.
function writeGenerated(res, size, done) {
  const chunk = Buffer.alloc(64 * 1024);
  for (let i = 0; i < chunk.length; i++) chunk[i] = 0x61 + (i % 26);
  let left = size;
  const pump = () => {
    while (left > 0) {
      const n = Math.min(left, chunk.length);
      left -= n;
      if (!res.write(n === chunk.length ? chunk : chunk.subarray(0, n))) {
        res.once('drain', pump);
        return;
      }
    }
    done();
  };
  pump();
}

function hangUp(req, res) {
  if (req.httpVersion === '2.0') {
    res.stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR);
  } else {
    req.socket.destroy();
  }
}

function answer(listener, req, res, record, rule) {
  // Scripted rules come first; the identity provider answers the rest of its paths.
  if (rule === null && listener === 'https' && oidc.handle(req, res, record, httpsBaseUrl)) return;
  if (rule === null) {
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('no rule matches\n');
    return;
  }
  const respond = () => {
    if (rule.reset) {
      hangUp(req, res);
      return;
    }
    if (rule.interim100 && req.httpVersion !== '2.0') res.writeContinue();
    let status = rule.status === undefined ? 200 : Number(rule.status);
    const headers = presentHeaders(rule.headers);
    // A shifted "date" lets clients see a server clock that runs ahead of (or behind) theirs.
    headers.date = new Date(Date.now() + Number(rule.dateOffsetMs || 0)).toUTCString();
    let body = bodyOf(rule);
    if (rule.throttle) {
      status = 429;
      headers['content-type'] = 'application/json';
      body = Buffer.from('{"__type":"ThrottlingException"}');
    }
    const size = body !== null ? body.length : (rule.bodySize !== undefined ? Number(rule.bodySize) : 0);
    headers['content-length'] = String(size);
    res.writeHead(status, headers);
    const payload = (n, done) => {
      if (body !== null) {
        res.write(body.subarray(0, n));
        done();
      } else {
        writeGenerated(res, n, done);
      }
    };
    if (rule.cutAfter !== undefined) {
      payload(Math.min(Number(rule.cutAfter), size), () => {
        // Let the bytes leave before the connection (or stream) goes.
        if (req.httpVersion === '2.0') setImmediate(() => hangUp(req, res));
        else res.socket.end(() => res.socket.destroy());
      });
      return;
    }
    if (rule.dripBytesPerSec !== undefined && size > 0) {
      const whole = body !== null ? body : Buffer.alloc(size, 0x61);
      const perTick = Math.max(1, Math.floor(Number(rule.dripBytesPerSec) / 10));
      let offset = 0;
      const timer = setInterval(() => {
        if (res.destroyed || res.writableEnded) { clearInterval(timer); return; }
        res.write(whole.subarray(offset, offset + perTick));
        offset += perTick;
        if (offset >= whole.length) { clearInterval(timer); res.end(); }
      }, 100);
      res.on('close', () => clearInterval(timer));
      return;
    }
    payload(size, () => res.end());
  };
  if (rule.delayMs) {
    const timer = setTimeout(respond, Number(rule.delayMs));
    res.on('close', () => clearTimeout(timer));
  } else {
    respond();
  }
}

// Node's HTTP/2 compatibility response sends other bytes in place of a text chunk that goes out
// together with other queued chunks (a row buffer written, then its line end as a text, arrived with a
// stray byte for the line end). Every chunk given to an HTTP/2 response is therefore made bytes first.
function bytesOnlyWrites(res) {
  const write = res.write;
  const end = res.end;
  const bytes = (chunk, encoding) =>
    (typeof chunk === 'string' ? Buffer.from(chunk, typeof encoding === 'string' ? encoding : 'utf8') : chunk);
  res.write = function (chunk, encoding, callback) {
    return write.call(this, bytes(chunk, encoding), encoding, callback);
  };
  res.end = function (chunk, encoding, callback) {
    return end.call(this, typeof chunk === 'function' ? chunk : bytes(chunk, encoding), encoding, callback);
  };
  return res;
}

function serviceHandler(listener) {
  return (req, res) => {
    if (req.httpVersion === '2.0') bytesOnlyWrites(res);
    const socket = req.httpVersion === '2.0' ? req.stream.session.socket : req.socket;
    const target = req.httpVersion === '2.0' ? req.headers[':path'] : req.url;
    const receivedMs = Date.now();
    // The rule is chosen at the head, so faults on the request body can act while it arrives.
    const nvzTarget = req.headers['x-nvz-target'];
    const rule = rules.take(listener, req.method, pathOf(target), nvzTarget);
    const record = rules.record({
      listener,
      receivedMs,
      connection: connectionIdOf(socket),
      httpVersion: req.httpVersion,
      method: req.method,
      target,
      headers: rawHeaderPairs(req),
      bodyHex: '',
      bodyLength: 0,
      complete: false,
      hangUp: false,
    });
    const chunks = [];
    let stored = 0;
    const resetAt = rule !== null && rule.resetAfterBodyBytes !== undefined ? Number(rule.resetAfterBodyBytes) : -1;
    let resetDone = false;
    req.on('data', (chunk) => {
      if (resetDone) return;
      if (resetAt >= 0 && record.bodyLength + chunk.length >= resetAt) {
        // Drop the exchange unanswered once the body reached the given size.
        chunk = chunk.subarray(0, resetAt - record.bodyLength);
        resetDone = true;
      }
      record.bodyLength += chunk.length;
      if (stored < MAX_RECORDED_BODY) {
        chunks.push(chunk);
        stored += chunk.length;
      }
      if (resetDone) {
        record.bodyHex = Buffer.concat(chunks).toString('hex');
        record.hangUp = true;
        hangUp(req, res);
      }
    });
    res.on('close', () => { if (!res.writableFinished) record.hangUp = true; });
    req.on('end', () => {
      if (resetDone) return;
      record.bodyHex = Buffer.concat(chunks).toString('hex');
      record.complete = true;
      if (rule === null && tip !== null && TipService.claimsTags(req.method, req.headers)) {
        tip.handleTags(req, res, target, rawHeaderPairs(req), Buffer.concat(chunks));
        return;
      }
      if (rule === null && ssoOidc !== null && SsoOidcService.claims(req.method, target, req.headers, Buffer.concat(chunks))) {
        ssoOidc.handle(req, res, target, Buffer.concat(chunks));
        return;
      }
      if (rule === null && tip !== null && TipService.claimsToken(req.method, target, req.headers)) {
        tip.handleToken(req, res, target, rawHeaderPairs(req), Buffer.concat(chunks));
        return;
      }
      if ((rule === null || rule.pass) && ombrel !== null && OmbrelService.claims(req.method, target, req.headers)) {
        ombrel.handle(req, rule === null ? res : passThrough(req, res, rule, hangUp, Buffer.concat(chunks)), target,
          rawHeaderPairs(req), Buffer.concat(chunks));
        return;
      }
      if (rule === null && IdentityProviders.claims(req.method, pathOf(target))) {
        idp.handle(req, res, target, Buffer.concat(chunks));
        return;
      }
      if (rule === null && tkv !== null && req.method === 'POST' && pathOf(target) === '/AssumeDecoratedRoleWithSAML') {
        tkv.handleDecorated(req, res, Buffer.concat(chunks));
        return;
      }
      if (rule === null && plexmark !== null && PlexmarkService.claims(req.method, target, req.headers)) {
        plexmark.handle(req, res, target, rawHeaderPairs(req), Buffer.concat(chunks));
        return;
      }
      if (rule === null && tkv !== null && TkvService.claims(req.method, target, req.headers, Buffer.concat(chunks))) {
        tkv.handle(req, res, target, rawHeaderPairs(req), Buffer.concat(chunks));
        return;
      }
      if (rule === null && InstanceCredentialsService.claimsTokenRefresh(req.method, target, req.headers,
        Buffer.concat(chunks))) {
        instanceCredentials.handleTokenRefresh(req, res, Buffer.concat(chunks));
        return;
      }
      if (rule === null && InstanceCredentialsService.claims(req.method, target)) {
        instanceCredentials.handle(req, res, target);
        return;
      }
      if (rule === null && objects !== null && ObjectStore.claims(req.method, target, req.headers)) {
        objects.handle(req, res, target, rawHeaderPairs(req), Buffer.concat(chunks));
        return;
      }
      answer(listener, req, res, record, rule);
    });
  };
}

function readJson(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      try {
        resolve(chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : null);
      } catch (e) {
        reject(e);
      }
    });
    req.on('error', reject);
  });
}

function controlHandler(req, res) {
  const reply = (status, value) => {
    const text = JSON.stringify(value);
    res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
    res.end(text);
  };
  const url = pathOf(req.url);
  if (req.method === 'POST' && url === '/_rules') {
    readJson(req).then((body) => {
      const list = Array.isArray(body) ? body : [body];
      for (const rule of list) rules.add(rule);
      reply(200, { added: list.length });
    }).catch((e) => reply(400, { error: String(e.message || e) }));
  } else if (req.method === 'POST' && url === '/_oidc/jwt') {
    readJson(req).then((body) => {
      reply(200, { jwt: oidc.mintJwt(body || {}) });
    }).catch((e) => reply(400, { error: String(e.message || e) }));
  } else if (req.method === 'POST' && url === '/_oidc') {
    readJson(req).then((body) => {
      oidc.configure(body);
      reply(200, {});
    }).catch((e) => reply(400, { error: String(e.message || e) }));
  } else if (req.method === 'POST' && url === '/_credentials') {
    readJson(req).then((body) => {
      instanceCredentials.configure(body);
      reply(200, {});
    }).catch((e) => reply(400, { error: String(e.message || e) }));
  } else if (req.method === 'POST' && url === '/_idp') {
    readJson(req).then((body) => {
      idp.configure(body);
      reply(200, {});
    }).catch((e) => reply(400, { error: String(e.message || e) }));
  } else if (req.method === 'POST' && url === '/_sso') {
    readJson(req).then((body) => {
      ssoOidc.configure(body);
      reply(200, {});
    }).catch((e) => reply(400, { error: String(e.message || e) }));
  } else if (req.method === 'POST' && url === '/_tip') {
    readJson(req).then((body) => {
      tip.configure(body);
      reply(200, {});
    }).catch((e) => reply(400, { error: String(e.message || e) }));
  } else if (req.method === 'POST' && url === '/_plexmark' && plexmark !== null) {
    readJson(req).then((body) => {
      plexmark.configure(body);
      reply(200, {});
    }).catch((e) => reply(400, { error: String(e.message || e) }));
  } else if (req.method === 'GET' && url === '/_plexmark' && plexmark !== null) {
    req.resume();
    reply(200, plexmark.status());
  } else if (req.method === 'POST' && url === '/_tkv') {
    readJson(req).then((body) => {
      tkv.configure(body);
      reply(200, {});
    }).catch((e) => reply(400, { error: String(e.message || e) }));
  } else if (req.method === 'POST' && url === '/_queries' && ombrel !== null) {
    readJson(req).then((body) => {
      ombrel.addHold(body);
      reply(200, {});
    }).catch((e) => reply(400, { error: String(e.message || e) }));
  } else if (req.method === 'GET' && url === '/_queries' && ombrel !== null) {
    req.resume();
    reply(200, ombrel.listExecutions());
  } else if (req.method === 'PUT' && url.startsWith('/_objects/') && objects !== null) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      try {
        const [bucket, ...key] = url.slice('/_objects/'.length).split('/').map(decodeURIComponent);
        objects.put(bucket, key.join('/'), Buffer.concat(chunks));
        reply(200, {});
      } catch (e) {
        reply(400, { error: String(e.message || e) });
      }
    });
  } else if (req.method === 'GET' && url === '/_requests') {
    reply(200, rules.records);
  } else if (req.method === 'POST' && url === '/_reset') {
    req.resume();
    req.on('end', () => {
      rules.reset();
      oidc.reset();
      tkv.reset();
      tip.reset();
      ssoOidc.reset();
      if (plexmark !== null) plexmark.reset();
      idp.reset();
      instanceCredentials.reset();
      if (ombrel !== null) ombrel.reset();
      if (objects !== null) objects.reset();
      reply(200, {});
    });
  } else {
    req.resume();
    reply(404, { error: 'unknown control call' });
  }
}

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (args.help) {
    process.stdout.write(USAGE);
    process.exit(0);
  }
  const stateDir = path.resolve(args.stateDir);
  const tls = makeTestCertificates(stateDir);
  const locations = {};
  if (args.keys) {
    ombrel = new OmbrelService({ keys: readKeys(args.keys), region: args.region || 'us-east-1',
      workgroups: readWorkgroups(args.workgroups, locations), catalogs: readCatalogs(args.catalogs),
      pageSize: Number.isInteger(args.pageSize) && args.pageSize > 0 ? args.pageSize : 50, stateDir,
      arrowBatchRows: Number.isInteger(args.arrowBatchRows) && args.arrowBatchRows > 0 ? args.arrowBatchRows : 65536,
      streamLineEndsApart: args.streamLineEndsApart === true, memoryLimitMB: args.memoryLimitMB,
      storeLimitMB: args.storeLimitMB });
    await ombrel.start();
    process.stderr.write(`ombrel-local: ${await ombrel.describe()}\n`);
    objects = new ObjectStore({ keys: readKeys(args.keys), region: args.region || 'us-east-1',
      dir: path.join(stateDir, 'objects') });
    installBucketResults(ombrel, objects, locations);
    installDrevo(OmbrelService, ombrel, { keys: readKeys(args.keys), region: args.region || 'us-east-1' });
  }

  plexmark = new PlexmarkService({ keys: args.keys ? readKeys(args.keys) : {}, region: args.region || 'us-east-1' });
  // Access tokens of the sign-on token endpoint are redeemed by the scopes they were granted.
  plexmark.setForeignScopes((token) => (typeof instanceCredentials.ssoScopesOf === 'function' ?
    instanceCredentials.ssoScopesOf(token) : undefined));
  tkv = new TkvService({ keys: args.keys ? readKeys(args.keys) : {}, region: args.region || 'us-east-1', oidc, idp });
  tip = new TipService({ keys: args.keys ? readKeys(args.keys) : {}, region: args.region || 'us-east-1', tkv });
  tkv.tip = tip;
  ssoOidc = new SsoOidcService({ credentials: instanceCredentials });

  const plain = http.createServer({ keepAliveTimeout: 30000 }, serviceHandler('http'));
  // Names other than the listener's own (reached through the CONNECT proxy below) get a certificate
  // of their own from the test CA.
  const contexts = new Map();
  const sniCallback = (servername, callback) => {
    if (!servername || servername === 'localhost') {
      callback(null, undefined);
      return;
    }
    try {
      let context = contexts.get(servername);
      if (context === undefined) {
        const made = hostCertificate(stateDir, servername);
        if (made === null) {
          callback(new Error('unacceptable server name'));
          return;
        }
        context = tlsModule.createSecureContext({ key: made.key, cert: made.cert, ALPNProtocols: ['h2', 'http/1.1'] });
        contexts.set(servername, context);
      }
      callback(null, context);
    } catch (e) {
      callback(e);
    }
  };
  const secure = http2.createSecureServer({ key: tls.key, cert: tls.cert, allowHTTP1: true, SNICallback: sniCallback },
    serviceHandler('https'));
  watchSessions(secure);
  // A CONNECT proxy on the plain listener: the tunnel ends in the HTTPS handlers, whatever host it names.
  plain.on('connect', (req, socket, head) => {
    rules.record({ listener: 'http', receivedMs: Date.now(), connection: connectionIdOf(socket),
      httpVersion: req.httpVersion, method: 'CONNECT', target: req.url, headers: rawHeaderPairs(req), bodyHex: '',
      bodyLength: 0, complete: true, hangUp: false });
    socket.on('error', () => {});
    socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    if (head && head.length) socket.unshift(head);
    secure.emit('connection', socket);
  });
  const control = http.createServer(controlHandler);
  const ports = { http: await listen(plain), https: await listen(secure), control: await listen(control) };
  httpsBaseUrl = `https://127.0.0.1:${ports.https}`;

  // The query service stops first (its queries cancelled, what it writes into the state folder
  // ended), so that the folder can go as soon as the process has exited. The process ends within
  // STOP_BOUND_MS of the signal: should the service take longer, it exits all the same, early enough
  // for the exit itself (a process that held gigabytes takes a few hundred milliseconds to go). The
  // timer fires only while the event loop turns: the service's stop makes no long synchronous call.
  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    const timer = setTimeout(() => process.exit(0), STOP_BOUND_MS - EXIT_MS);
    (ombrel !== null ? ombrel.stop() : Promise.resolve()).catch(() => {}).finally(() => {
      clearTimeout(timer);
      process.exit(0);
    });
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.stdin.on('end', stop);
  process.stdin.on('close', stop);
  process.stdin.resume();

  process.stdout.write(JSON.stringify({ ...ports, ca: tls.caFile }) + '\n');
}

main().catch((e) => {
  process.stderr.write(`ombrel-local: ${e.stack || e}\n`);
  process.exit(1);
});

'use strict';
// Memory stays within the service's bound whatever its clients do: rounds of multi-million-row
// results that their clients stop reading after the first rows, on every route (the Arrow stream and
// the newline-delimited JSON stream over real sockets whose client goes away, a first page and no
// more, a result object in the object store), with the process's RSS sampled after each query: its
// peak stays under the bound and it does not grow from round to round. A result left so is still whole
// for a client that comes back to it.
//
// Environment: OMBREL_SOURCE_DIR (the project).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const http = require('http');
const { spawn } = require('child_process');
const os = require('os');
const path = require('path');

const SOURCE = process.env.OMBREL_SOURCE_DIR || path.join(__dirname, '..', '..', '..');
const TOOL = path.join(SOURCE, 'tools', 'ombrel-local');
const { OmbrelService, watchSessions, DEFAULT_MEMORY_LIMIT_MB } = require(path.join(TOOL, 'lib', 'ombrel.js'));
const { ObjectStore } = require(path.join(TOOL, 'lib', 'objects.js'));
const { Policy } = require(path.join(TOOL, 'lib', 'policy.js'));
const { MemoryKeeper } = require(path.join(TOOL, 'lib', 'memory_keeper.js'));
const { makeTestCertificates } = require(path.join(TOOL, 'lib', 'certs.js'));
const { installBucketResults } = require(path.join(TOOL, 'lib', 'bucket_results.js'));

// Each abandoned result held whole would be some 190 MB: a few rounds would pass the bound, and
// the growth allowed from the first round to the last is less than one.
const ROWS = 1500000;
const ROUNDS = 3;
const QUERY = (k) => `SELECT i, 'r' || i AS s, i * 1.5 AS d FROM range(${k}, ${k + ROWS}) t(i) ORDER BY i`;

const rssMB = () => process.memoryUsage().rss / (1 << 20);

// The service with its result routes' work groups, and a plain HTTP listener for the two streams
// (signatures are the service's other tests' concern).
async function withService(body, options = {}) {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-abandoned-'));
  const service = new OmbrelService({ keys: {}, region: 'us-east-1',
    workgroups: { primary: 'duckdb', v3: 'v3', bucketed: 'duckdb' }, stateDir, ...options });
  await service.start();
  const objects = new ObjectStore({ keys: {}, region: 'us-east-1', dir: path.join(stateDir, 'objects') });
  installBucketResults(service, objects, { bucketed: 'zib://res/out/' });
  const server = http.createServer((req, res) => {
    const done = req.url.startsWith('/query-executions/')
      ? service.resultStream.handle(req, res, req.url)
      : service.stream(res, new URLSearchParams(req.url.slice(2)));
    done.catch(() => res.destroy());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    await body(service, server.address().port, objects);
  } finally {
    server.close();
    // The service stopped first (its renderings and drains for clients that went away ended): nothing
    // writes into the folder afterwards.
    try {
      await service.stop();
    } finally {
      fs.rmSync(stateDir, { recursive: true, force: true });
    }
  }
}

// Reads the answer to GET `target` until `bytes` arrived, then goes away: its bytes.
function readThenLeave(port, target, bytes) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: target }, (res) => {
      const parts = [];
      let got = 0;
      res.on('data', (b) => {
        parts.push(b);
        got += b.length;
        if (got >= bytes) {
          req.destroy();
          resolve(Buffer.concat(parts));
        }
      });
      res.on('end', () => resolve(Buffer.concat(parts)));
    });
    req.on('error', (e) => (e.code === 'ECONNRESET' ? null : reject(e)));
  });
}

// The routes, each starting a query and leaving it after its first rows.
const ROUTES = {
  arrow: async (service, port, k) => {
    const { QueryExecutionId: id } = service.startQuery({ QueryString: QUERY(k), WorkGroup: 'primary' });
    await service.servableExecution(id);
    const bytes = await readThenLeave(port, `/query-executions/${id}/result-stream`, 256 * 1024);
    assert.ok(bytes.length >= 256 * 1024);
    return id;
  },
  ndjson: async (service, port, k) => {
    const { QueryExecutionId: id } = service.startQuery({ QueryString: QUERY(k), WorkGroup: 'v3' });
    await service.servableExecution(id);
    const bytes = await readThenLeave(port, `/?QueryExecutionId=${id}&MaxResults=1000000`, 256 * 1024);
    assert.match(bytes.toString(), new RegExp(`"varCharValue":"r${k}"`));
    return id;
  },
  pages: async (service, port, k) => {
    const { QueryExecutionId: id } = service.startQuery({ QueryString: QUERY(k), WorkGroup: 'primary' });
    await service.servableExecution(id);
    const page = (await service.getQueryResults({ QueryExecutionId: id, MaxResults: 10 })).text.toString();
    assert.match(page, new RegExp(`"VarCharValue":"r${k}"`));
    return id;
  },
  csv: async (service, port, k, objects) => {
    const { QueryExecutionId: id } = service.startQuery({ QueryString: QUERY(k), WorkGroup: 'bucketed' });
    await service.finishedExecution(id);
    assert.ok(objects.buckets.get('res').has(`out/${id}.csv`));
    return id;
  },
};

test('results that their clients leave after the first rows keep memory under the bound on every route', async () => {
  await withService(async (service, port, objects) => {
    const bound = DEFAULT_MEMORY_LIMIT_MB;
    // RSS after each query, a row of the routes per round: the first round warms the engines up.
    const rounds = [];
    const left = {};
    let k = 0;
    for (let round = 0; round < ROUNDS; round++) {
      const samples = {};
      for (const [route, leave] of Object.entries(ROUTES)) {
        left[route] = { id: await leave(service, port, k, objects), k };
        samples[route] = Math.round(rssMB());
        k++;
      }
      rounds.push(samples);
    }
    console.log(`# RSS after each query (MB): ${rounds.map((r, n) => `round ${n}: ${Object.entries(r)
      .map(([route, mb]) => `${route} ${mb}`).join(', ')}`).join('; ')}`);
    const peakOf = (samples) => Math.max(...Object.values(samples));
    // The process's own peak, between the samples too.
    const peak = Math.round(Math.max(...rounds.map(peakOf), process.resourceUsage().maxRSS / 1024));
    assert.ok(peak < bound, `RSS reached ${peak} MB, over the ${bound} MB bound`);
    // No growth from round to round: a result held whole would add some 190 MB each.
    const grown = peakOf(rounds[rounds.length - 1]) - peakOf(rounds[0]);
    assert.ok(grown < 150, `RSS grew ${grown} MB from the first round to the last`);
    // A result left so is whole for a client that comes back to it: its last page.
    const { id, k: first } = left.pages;
    const last = (await service.getQueryResults({ QueryExecutionId: id, MaxResults: 10,
      NextToken: `tok-${ROWS - 9}` })).text.toString();
    assert.match(last, new RegExp(`"VarCharValue":"r${first + ROWS - 1}"`));
    assert.ok(!/"NextToken"/.test(last));
  });
});

// Resolves once the query of `e` waits for its readers (or has read its whole result).
async function paused(e) {
  while (!e.paused && !e.finished() && !e.allIn) await new Promise((resolve) => setImmediate(resolve));
}

// Resolves once `done()` holds, or after `ms` (the caller then checks what it waited for).
async function waitFor(done, ms = 10000) {
  const until = Date.now() + ms;
  while (!done() && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
}

test('a query reads little ahead of a client that has read only its first rows, and on as it reads', async () => {
  await withService(async (service) => {
    // Read as texts only: its query waits a little ahead of the first page.
    const { QueryExecutionId: id } = service.startQuery({ QueryString: QUERY(0), WorkGroup: 'v3' });
    const e = service.execution({ QueryExecutionId: id });
    const page = (await service.getQueryResults({ QueryExecutionId: id, MaxResults: 10 })).text.toString();
    assert.match(page, /"VarCharValue":"r0"/);
    await paused(e);
    const all = Math.ceil(ROWS / 2048);
    const first = e.chunks.length;
    assert.ok(first <= all / 4, `${first} of the result's ${all} chunks read in for a first page`);
    // A client that reads on gets rows read ahead of it, further the further it read.
    let token = 'tok-10';
    for (let n = 0; n < 200; n++) {
      const next = await service.getQueryResults({ QueryExecutionId: id, MaxResults: 1000, NextToken: token });
      token = /"NextToken":"(tok-\d+)"/.exec(next.text.toString())[1];
    }
    await paused(e);
    assert.ok(e.chunks.length > first, `${e.chunks.length} chunks in after 200,000 rows read, ${first} after 10`);
    // And the result is whole.
    const last = (await service.getQueryResults({ QueryExecutionId: id, MaxResults: 10,
      NextToken: `tok-${ROWS - 9}` })).text.toString();
    assert.match(last, new RegExp(`"VarCharValue":"r${ROWS - 1}"`));
    assert.ok(!/"NextToken"/.test(last));
  });
});

// The answer to GET `target` with `headers`, read whole: [status, bytes].
function readWhole(port, target, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: target, headers }, (res) => {
      const parts = [];
      res.on('data', (b) => parts.push(b));
      res.on('end', () => resolve([res.statusCode, Buffer.concat(parts)]));
    }).on('error', reject);
  });
}

test('a query read by pages reads on in a few long runs, not a little at every page', async () => {
  await withService(async (service) => {
    // Each page of 1,000 rows asks for half a chunk more: a query woken for each would run beside the
    // serving thread all along. The client here reads its next page once the query waits (as a real
    // client, slower than the engine, finds it).
    const { QueryExecutionId: id } = service.startQuery({ QueryString: QUERY(0), WorkGroup: 'primary' });
    const e = service.execution({ QueryExecutionId: id });
    let pauses = 0;
    let pausedNow = e.paused;
    Object.defineProperty(e, 'paused', {
      get: () => pausedNow,
      set: (v) => {
        if (v && !pausedNow) pauses++;
        pausedNow = v;
      },
    });
    let token;
    for (let n = 0; n < 300; n++) {
      const input = { QueryExecutionId: id, MaxResults: 1000 };
      if (token) input.NextToken = token;
      const page = (await service.getQueryResults(input)).text.toString();
      assert.match(page, new RegExp(`"VarCharValue":"r${n * 1000}"`));
      token = /"NextToken":"(tok-\d+)"/.exec(page)[1];
      await paused(e);
    }
    assert.ok(pauses <= 10, `the query paused ${pauses} times while 300 pages were read`);
  });
});

test('an Arrow stream whose client went away is written again for a client that resumes it', async () => {
  await withService(async (service, port) => {
    const { QueryExecutionId: id } = service.startQuery({ QueryString: QUERY(7).replace(`${7 + ROWS}`, '300007'),
      WorkGroup: 'primary' });
    await service.servableExecution(id);
    const target = `/query-executions/${id}/result-stream`;
    const first = await readThenLeave(port, target, 64 * 1024);
    // Nothing of the stream was kept beyond what was sent: a range asks for it written again.
    const [status, rest] = await readWhole(port, target, { range: `bytes=${first.length}-` });
    assert.strictEqual(status, 206);
    const [, whole] = await readWhole(port, target);
    assert.ok(Buffer.concat([first, rest]).equals(whole), 'the resumed stream is the whole stream');
    assert.ok(whole.length > 300000 * 8);
  });
});

// The service answering the newline-delimited JSON stream over cleartext HTTP/2, as the driver reads it.
async function withH2Service(body, { idleMs, probeMs, tls = false } = {}) {
  const http2 = require('http2');
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-abandoned-h2-'));
  const service = new OmbrelService({ keys: {}, region: 'us-east-1', workgroups: { v3: 'v3', primary: 'duckdb' },
    stateDir });
  await service.start();
  const serve = (req, res) => {
    service.stream(res, new URLSearchParams(req.headers[':path'].slice(2))).catch(() => res.stream.destroy());
  };
  const certificates = tls ? makeTestCertificates(path.join(stateDir, 'certs')) : null;
  const server = tls ? http2.createSecureServer({ key: certificates.key, cert: certificates.cert }, serve)
    : http2.createServer(serve);
  if (idleMs !== undefined || probeMs !== undefined) watchSessions(server, { idleMs, probeMs });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  // The cleartext client connects when the body first asks for it: an idle connection's time runs
  // from then, not while a slow machine sorts the query.
  let client = null;
  const connect = () => {
    if (client === null) client = http2.connect(`http://127.0.0.1:${port}`);
    return client;
  };
  try {
    await body(service, tls ? null : connect, tls ? { caFile: certificates.caFile, port } : null);
  } finally {
    if (client !== null) client.destroy();
    server.close();
    // The service stopped first (its renderings and drains for clients that went away ended): nothing
    // writes into the folder afterwards.
    try {
      await service.stop();
    } finally {
      fs.rmSync(stateDir, { recursive: true, force: true });
    }
  }
}

// The bytes waiting to be sent in the established connections of the server listening on `port`, the
// most of any (the kernel's count, as /proc/net/tcp gives it).
function sendQueueBytes(port) {
  let most = 0;
  for (const line of fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length < 5 || f[3] !== '01' || parseInt(f[1].split(':')[1], 16) !== port) continue;
    most = Math.max(most, parseInt(f[4].split(':')[0], 16));
  }
  return most;
}

// The most a TCP socket's send buffer grows to here.
function sendBufferMostBytes() {
  try {
    return Number(fs.readFileSync('/proc/sys/net/ipv4/tcp_wmem', 'utf8').trim().split(/\s+/)[2]) || 4 << 20;
  } catch (err) {
    return 4 << 20;
  }
}

// Reads an HTTP/2 answer until `bytes` arrived, then resets the stream: its bytes.
function readThenResetH2(client, target, bytes) {
  return new Promise((resolve, reject) => {
    const req = client.request({ ':path': target });
    const parts = [];
    let got = 0;
    req.on('data', (b) => {
      parts.push(b);
      got += b.length;
      if (got >= bytes) {
        req.close(require('http2').constants.NGHTTP2_CANCEL);
        resolve(Buffer.concat(parts));
      }
    });
    req.on('end', () => resolve(Buffer.concat(parts)));
    req.on('error', reject);
  });
}

test('an HTTP/2 stream of JSON lines whose client resets it stops reading the result', async () => {
  await withH2Service(async (service, connect) => {
    const client = connect();
    // Clients that leave at different moments: while a piece is written, and while the next renders.
    for (const [k, leaveAfter] of [[11, 4 * 1024], [12, 256 * 1024], [13, 1024 * 1024]]) {
      const { QueryExecutionId: id } = service.startQuery({ QueryString: QUERY(k), WorkGroup: 'v3' });
      await service.servableExecution(id);
      const bytes = await readThenResetH2(client, `/?QueryExecutionId=${id}&MaxResults=1000000`, leaveAfter);
      assert.match(bytes.toString(), new RegExp(`"varCharValue":"r${k}"`));
      const e = service.execution({ QueryExecutionId: id });
      await waitFor(() => e.readers === 0);
      assert.strictEqual(e.readers, 0, `the batch still reads the result its client left after ${leaveAfter} bytes`);
    }
  });
});

test('an HTTP/2 connection whose client stops reading a stream and sends nothing more is closed, and the result let go', async () => {
  // Connections idle for 1.5 s are closed: a loaded machine may take a while between a client's
  // connect and its request.
  await withH2Service(async (service, connect) => {
    const { QueryExecutionId: id } = service.startQuery({ QueryString: QUERY(21), WorkGroup: 'v3' });
    await service.servableExecution(id);
    const client = connect();
    const e = service.execution({ QueryExecutionId: id });
    const closed = new Promise((resolve) => client.once('close', resolve));
    // The client takes its first bytes, then neither reads, resets nor closes: the answer's writes
    // wait for a window that never opens.
    await new Promise((resolve, reject) => {
      const req = client.request({ ':path': `/?QueryExecutionId=${id}&MaxResults=1000000` });
      req.once('data', () => {
        req.pause();
        resolve();
      });
      req.on('error', () => {});
      client.on('error', () => {});
      req.on('end', () => reject(new Error('the whole result fitted in the window')));
    });
    await waitFor(() => e.readers === 0);
    assert.strictEqual(e.readers, 0, 'the stalled connection\'s answer still reads the result');
    // The client learns of it a moment after the service does.
    let timer;
    await Promise.race([closed, new Promise((resolve) => { timer = setTimeout(resolve, 10000); })]);
    clearTimeout(timer);
    assert.ok(client.destroyed || client.closed, 'the stalled connection is closed');
    // The result stays whole for a client that comes back.
    const last = (await service.getQueryResults({ QueryExecutionId: id, MaxResults: 10,
      NextToken: `tok-${ROWS - 9}` })).text.toString();
    assert.match(last, new RegExp(`"VarCharValue":"r${21 + ROWS - 1}"`));
  }, { idleMs: 1500 });
});

test('an HTTP/2 connection over TLS whose client goes while a stream waits is closed at once, and the result let go', async () => {
  await withH2Service(async (service, client, tls) => {
    const { QueryExecutionId: id } = service.startQuery({ QueryString: QUERY(23), WorkGroup: 'v3' });
    await service.servableExecution(id);
    const e = service.execution({ QueryExecutionId: id });
    // curl reads slowly, as a driver whose application fetches little, and then ends without a word, as
    // a driver that drops a body part-way. The session, no longer reading its socket while the answer
    // waits, does not see that end by itself.
    const reader = spawn('curl', ['-s', '--http2', '--cacert', tls.caFile, '--limit-rate', '20k', '-o', '/dev/null',
      `https://127.0.0.1:${tls.port}/?QueryExecutionId=${id}&MaxResults=1000000`], { stdio: 'ignore' });
    const ended = new Promise((resolve) => reader.once('exit', resolve));
    try {
      // curl's start and handshake may take seconds on a loaded machine.
      await waitFor(() => e.readers > 0 && e.paused, 30000);
      assert.ok(e.readers > 0 && e.paused, 'the stream waits for its reader');
      // It goes once the answer's bytes fill the service's socket (a kernel that keeps its send buffers
      // small may not show the stall in time; the result must be let go all the same).
      const full = Math.min(2 << 20, sendBufferMostBytes() / 2);
      await waitFor(() => sendQueueBytes(tls.port) >= full);
    } finally {
      reader.kill('SIGKILL');
      await ended;
    }
    // Well before the idle close (a minute), the service learns that the connection has gone.
    await waitFor(() => e.readers === 0);
    assert.strictEqual(e.readers, 0, 'the answer of the connection that went still reads the result');
    assert.strictEqual(e.left, true, 'the client that went still counts as there');
  }, { probeMs: 100, tls: true });
});

test('queries whose clients never come are given up and give the engine back, and run again for a client that comes', async () => {
  await withService(async (service) => {
    // Hosts that start a query and end at once: nobody ever reads these results.
    const ids = leaveBacklog(service, 12, 300000, 100);
    const all = ids.map((id) => service.execution({ QueryExecutionId: id }));
    await waitFor(() => all.every((e) => e.givenUpAt !== null), 60000);
    // None waits in the engine for a reader, none holds rows, and their state is as it was told.
    for (const e of all) {
      assert.ok(e.givenUpAt !== null && e.conn === null && e.chunkCount() === 0, `${e.id} still holds the engine`);
      assert.strictEqual(service.getQueryExecution({ QueryExecutionId: e.id }).QueryExecution.Status.State, 'SUCCEEDED');
    }
    // Each result is whole for a client that comes after all: its query runs again.
    for (const id of ids) await service.finishedExecution(id);
    for (const id of ids) {
      const e = service.execution({ QueryExecutionId: id });
      assert.strictEqual(e.state, 'SUCCEEDED');
      assert.strictEqual(e.conn, null);
      assert.strictEqual(e.rowCount, 300000);
    }
    const last = (await service.getQueryResults({ QueryExecutionId: ids[0], MaxResults: 10,
      NextToken: 'tok-299991' })).text.toString();
    assert.match(last, /"VarCharValue":"r300099"/);
  });
});

// Starts `count` queries of `rows` rows each that nobody ever asks about (their clients exited right
// after starting them): each must run, pause and be drained into the store, one at a time.
function leaveBacklog(service, count, rows, from) {
  const ids = [];
  for (let k = 0; k < count; k++) {
    ids.push(service.startQuery({ QueryString: QUERY(from + k).replace(/range\((\d+), \d+\)/, (m, a) =>
      `range(${a}, ${Number(a) + rows})`), WorkGroup: 'primary' }).QueryExecutionId);
  }
  return ids;
}

test('a client that comes back while its result waits for the store reads on at once', async () => {
  // A clock the test moves past the time a client counts as there.
  let offset = 0;
  const policy = new Policy({ clock: () => Date.now() + offset });
  await withService(async (service) => {
    // Results whose clients read a first page and went away before it, drained one after another
    // ahead of it.
    const backlog = leaveBacklog(service, 6, 300000, 2000);
    for (const b of backlog) await service.getQueryResults({ QueryExecutionId: b, MaxResults: 10 });
    const { QueryExecutionId: id } = service.startQuery({ QueryString: QUERY(700), WorkGroup: 'primary' });
    const e = service.execution({ QueryExecutionId: id });
    assert.match((await service.getQueryResults({ QueryExecutionId: id, MaxResults: 10 })).text.toString(),
      /"VarCharValue":"r700"/);
    await paused(e);
    // Its client seems gone: its drain is asked for (once its rows no longer render ahead of the
    // page read), and waits for the store behind the backlog's.
    offset = 10000;
    await waitFor(() => {
      service.checkProducers();
      return e.drainRequested || e.draining !== null;
    });
    assert.ok(e.drainRequested || e.draining !== null, 'its drain was asked for');
    offset = 0;
    // The client is back for its next page: it comes without the rest of the result read into the
    // store, and the result stays as it was, in memory.
    const next = (await service.getQueryResults({ QueryExecutionId: id, MaxResults: 10, NextToken: 'tok-11' }))
      .text.toString();
    assert.match(next, /"VarCharValue":"r711"/);
    assert.strictEqual(e.stored, false, 'the result went into the store all the same');
    assert.ok(e.chunks !== null && !e.finished(), 'the query was read to its end for the page');
    for (const b of backlog) await service.finishedExecution(b);
    // And the whole result is still there.
    const last = (await service.getQueryResults({ QueryExecutionId: id, MaxResults: 10,
      NextToken: `tok-${ROWS - 9}` })).text.toString();
    assert.match(last, new RegExp(`"VarCharValue":"r${700 + ROWS - 1}"`));
  }, { policy });
});

test('a client told that its query has not yet succeeded is there until it asks again, for a while', async () => {
  let offset = 0;
  const policy = new Policy({ clock: () => Date.now() + offset });
  await withService(async (service) => {
    const { QueryExecutionId: id } = service.startQuery({ QueryString: QUERY(800), WorkGroup: 'primary' });
    const e = service.execution({ QueryExecutionId: id });
    // Asked at once, before it started: not yet succeeded.
    assert.notStrictEqual(service.getQueryExecution({ QueryExecutionId: id }).QueryExecution.Status.State, 'SUCCEEDED');
    await paused(e);
    // Some seconds later its driver, whose waits between asks grow, has not asked again: the query
    // waits for it, in memory.
    offset = 5000;
    service.checkProducers();
    assert.ok(!e.drainRequested && e.draining === null, 'the result of a client still asking was drained');
    // Long after, it is gone: nothing of it was served, so its query is given up.
    offset = 60000;
    service.checkProducers();
    assert.ok(e.giveUpWanted || e.givenUpAt !== null, 'the result of a client long gone stays in the engine');
    await service.finishedExecution(id);
    assert.strictEqual(e.rowCount, ROWS);
  }, { policy });
});

// Polls a query as a client does until it has succeeded.
async function polled(service, id) {
  for (;;) {
    const { State: state } = service.getQueryExecution({ QueryExecutionId: id }).QueryExecution.Status;
    if (state === 'SUCCEEDED') return;
    assert.ok(state === 'RUNNING' || state === 'QUEUED', `the query ${state}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

// Milliseconds a live client takes for a 100-row query's page and a 300,000-row result object.
async function liveClient(service, objects, k) {
  const started = process.hrtime.bigint();
  const small = service.startQuery({ QueryString: `SELECT i, 'r' || i AS s FROM range(${k}, ${k + 100}) t(i)`,
    WorkGroup: 'primary' }).QueryExecutionId;
  await polled(service, small);
  const page = (await service.getQueryResults({ QueryExecutionId: small, MaxResults: 101 })).text.toString();
  assert.match(page, new RegExp(`"VarCharValue":"r${k + 99}"`));
  const pageMs = Number(process.hrtime.bigint() - started) / 1e6;
  const begun = process.hrtime.bigint();
  const large = service.startQuery({ QueryString: QUERY(k).replace(/range\((\d+), \d+\)/, (m, a) =>
    `range(${a}, ${Number(a) + 300000})`), WorkGroup: 'bucketed' }).QueryExecutionId;
  await polled(service, large);
  assert.ok(objects.buckets.get('res').has(`out/${large}.csv`));
  return [pageMs, Number(process.hrtime.bigint() - begun) / 1e6];
}

test('a new client\'s queries start within a moment and come in time while the results of clients that went drain', async () => {
  await withService(async (service, port, objects) => {
    const idle = await liveClient(service, objects, 500);
    // Clients that read a first page and went away (their results drain into the store), and hosts
    // that started a query and ended at once (nothing of it served: given up).
    const left = [];
    for (let k = 0; k < 6; k++) {
      const { QueryExecutionId: id } = service.startQuery({ QueryString: QUERY(1000 + k), WorkGroup: 'primary' });
      await service.getQueryResults({ QueryExecutionId: id, MaxResults: 10 });
      left.push(service.execution({ QueryExecutionId: id }));
    }
    const backlog = leaveBacklog(service, 8, 300000, 3000).map((id) => service.execution({ QueryExecutionId: id }));
    await waitFor(() => left.some((e) => e.draining !== null));
    assert.ok(left.some((e) => e.draining !== null), 'no drain under way');
    const [pageMs, objectMs] = await liveClient(service, objects, 600);
    const drained = left.filter((e) => e.finished()).length;
    console.log(`# a live client: page ${pageMs.toFixed(0)} ms (idle ${idle[0].toFixed(0)}), 300,000-row object ` +
      `${objectMs.toFixed(0)} ms (idle ${idle[1].toFixed(0)}), ${drained} of ${left.length} left results drained by then`);
    for (const [ms, idleMs, what] of [[pageMs, idle[0], 'page'], [objectMs, idle[1], 'object']]) {
      assert.ok(ms < 3 * idleMs + 2000, `the ${what} took ${ms.toFixed(0)} ms, ${idleMs.toFixed(0)} ms when idle`);
    }
    // The results of the clients that went are whole all the same, but those retired should a busy
    // machine have taken the process past the retire gate while they waited for the store.
    await waitFor(() => backlog.every((e) => e.givenUpAt !== null), 60000);
    assert.ok(backlog.every((e) => e.givenUpAt !== null), 'results nobody read were not given up');
    for (const e of left) if (!e.retired) await service.finishedExecution(e.id);
    const kept = left.filter((e) => !e.retired);
    assert.ok(left.every((e) => !e.retired || e.retiredLeft));
    if (kept.length > 0) {
      const k = 1000 + left.indexOf(kept.at(-1));
      const last = (await service.getQueryResults({ QueryExecutionId: kept.at(-1).id, MaxResults: 10,
        NextToken: `tok-${ROWS - 9}` })).text.toString();
      assert.match(last, new RegExp(`"VarCharValue":"r${k + ROWS - 1}"`));
    }
    await service.finishedExecution(backlog[7].id);
    assert.strictEqual(backlog[7].rowCount, 300000);
  });
});

test('past the drain gate a new query waits for the drains of results clients left, a moment at most', async () => {
  // Clients that leave results faster than the store writes them would take memory past any bound: a
  // new query then waits while they drain, within the time a live client's query may take.
  const policy = new Policy({ machineMB: 16384 });
  let hold = 60000;
  policy.startHoldMs = () => hold;
  const drain = { id: 'd', drainRequested: true, readers: 0, lastRead: 0, left: true, done: false,
    finished() { return this.done; } };
  const keeper = new MemoryKeeper({ policy, store: null, executions: new Map([['d', drain]]), stopping: false });
  const query = { finished: () => false };
  let rss = 300;
  let asked = 0;
  keeper.rssMB = () => { asked++; return rss; };
  // Under the gate it starts at once, drains or not.
  await keeper.roomToStart(query);
  // Past it, until the drain has ended.
  rss = policy.drainGateMB + 500;
  let started = false;
  const waiting = keeper.roomToStart(query).then(() => { started = true; });
  await waitFor(() => asked >= 4);
  assert.ok(!started, 'started while a left result drained past the gate');
  drain.done = true;
  await waiting;
  // A drain that goes on holds it no longer than the policy's longest wait; memory past the gate with
  // nothing draining (a running query's) holds nothing.
  drain.done = false;
  hold = 100;
  asked = 0;
  await keeper.roomToStart(query);
  assert.ok(asked >= 2, 'it did not wait');
  drain.drainRequested = false;
  hold = 60000;
  await keeper.roomToStart(query);
  // A left result in memory whose write into the store waits or runs holds it as a drain does.
  const written = { id: 'w', drainRequested: false, storing: new Promise(() => {}), stored: false, readers: 0,
    lastRead: 0, left: true, finished: () => true };
  keeper.executions.set('w', written);
  started = false;
  const held = keeper.roomToStart(query).then(() => { started = true; });
  asked = 0;
  await waitFor(() => asked >= 4);
  assert.ok(!started, 'started while a left result was written past the gate');
  written.stored = true;
  await held;
});

test('past the retire gate the results left longest ago whose drains wait are retired, and say so when read', async () => {
  await withService(async (service) => {
    // Clients that read a first page and went away: one drain writes, the others wait for the store.
    const left = [];
    for (let k = 0; k < 4; k++) {
      const { QueryExecutionId: id } = service.startQuery({ QueryString: QUERY(3000 + k), WorkGroup: 'primary' });
      await service.getQueryResults({ QueryExecutionId: id, MaxResults: 10 });
      left.push(service.execution({ QueryExecutionId: id }));
    }
    await waitFor(() => left.filter((e) => e.drainWaiting).length >= 2, 30000);
    const waited = left.filter((e) => e.drainWaiting);
    assert.ok(waited.length >= 2, 'no drains waited for the store');
    // The process past the gate: those waiting go, the least recently read first, one at a time.
    const rss = service.keeper.rssMB;
    const order = [];
    service.keeper.rssMB = () => service.policy.retireGateMB + 100;
    await waitFor(() => {
      for (const e of left) if (e.retired && !order.includes(e)) order.push(e);
      return !left.some((e) => e.drainWaiting);
    }, 30000);
    service.keeper.rssMB = rss;
    assert.ok(order.length >= 1, 'nothing was retired');
    assert.deepStrictEqual(order.map((e) => e.id), [...order].sort((a, b) => a.lastRead - b.lastRead).map((e) => e.id));
    for (const e of order) {
      // Its query ended, its rows gone; it stays known as succeeded, and reading it says why it is not kept.
      assert.strictEqual(e.state, 'SUCCEEDED');
      assert.strictEqual(e.conn, null);
      assert.ok(e.cold() && !service.store.has(e.id));
      await assert.rejects(service.getQueryResults({ QueryExecutionId: e.id, MaxResults: 10, NextToken: 'tok-10' }),
        /no longer kept: its client went away before reading it whole/);
    }
    // The others were drained whole.
    for (const e of left.filter((x) => !x.retired)) {
      await service.finishedExecution(e.id);
      const k = 3000 + left.indexOf(e);
      const last = (await service.getQueryResults({ QueryExecutionId: e.id, MaxResults: 10,
        NextToken: `tok-${ROWS - 9}` })).text.toString();
      assert.match(last, new RegExp(`"VarCharValue":"r${k + ROWS - 1}"`));
    }
  });
});

test('past the retire gate results in memory whose writes wait for the store are retired too, and say so when read', async () => {
  // Under a bound of 512 MB, results in memory take at most 51 MB: eight finished results of 8 MiB
  // each, their clients gone, are written to the store as they leave memory, one at a time.
  await withService(async (service) => {
    const { ResultStore } = require(path.join(TOOL, 'lib', 'result_store.js'));
    // The store is held by another job, so that their writes wait for it.
    let free = null;
    const held = service.store.serial('held', ResultStore.CLIENT, () => new Promise((resolve) => { free = resolve; }));
    const clock = service.policy.clock;
    const { EventEmitter } = require('events');
    const left = [];
    const connections = [];
    for (let k = 0; k < 8; k++) {
      const sql = `SELECT i, repeat(chr(${65 + k}), 32768) || i::VARCHAR AS s FROM range(0, 256) t(i)`;
      const { QueryExecutionId: id } = service.startQuery({ QueryString: sql, WorkGroup: 'primary' });
      await service.getQueryResults({ QueryExecutionId: id, MaxResults: 2 });
      // Read on a connection of the client's own, which it closes as its program ends, but the last.
      const socket = new EventEmitter();
      service.watchAsker(id, { httpVersion: '1.1', headers: {}, socket });
      connections.push(socket);
      left.push(service.execution({ QueryExecutionId: id }));
    }
    for (const socket of connections.slice(0, -1)) socket.emit('end');
    // A while later: past the gate, those waiting whose clients went go (the least recently read of
    // those not rendering first); a client not heard of for as long that kept its connection keeps
    // its result.
    service.policy.clock = () => clock() + 60000;
    const rss = service.keeper.rssMB;
    service.keeper.rssMB = () => service.policy.retireGateMB + 100;
    service.keeper.coolDown();
    await waitFor(() => left.filter((e) => e.retired).length >= 2, 30000);
    service.keeper.rssMB = rss;
    free();
    await held;
    // Those left within the budget stay in memory, unwritten.
    await waitFor(() => left.every((e) => e.retired || e.stored || e.storing === null), 30000);
    service.policy.clock = clock;
    const retired = left.filter((e) => e.retired);
    assert.ok(retired.length >= 2 && retired.length < left.length, `${retired.length} of ${left.length} retired`);
    assert.ok(!left.at(-1).retired, 'a client that kept its connection lost its result');
    for (const e of retired) {
      assert.ok(e.cold() && !service.store.has(e.id) && !e.writeWaiting);
      await assert.rejects(service.getQueryResults({ QueryExecutionId: e.id, MaxResults: 2, NextToken: 'tok-2' }),
        /no longer kept: its client went away before reading it whole/);
    }
    // The others come whole, from the store or from memory.
    for (const e of left.filter((x) => !x.retired)) {
      const page = JSON.parse((await service.getQueryResults({ QueryExecutionId: e.id, MaxResults: 2,
        NextToken: 'tok-255' })).text.toString());
      const last = page.ResultSet.Rows.at(-1).Data;
      assert.strictEqual(last[0].VarCharValue, '255');
      assert.strictEqual(last[1].VarCharValue.length, 32768 + 3);
    }
  }, { memoryLimitMB: 512 });
});

test('a new client is served in time right after programs that were killed while their queries ran', async () => {
  await withService(async (service, port, objects) => {
    const idle = await liveClient(service, objects, 500);
    // Programs that start a 3M-row sort, a result object or a page's (in pairs), poll it as a driver
    // does and are killed while it runs: they never ask again. Each of their queries holds a call
    // into the engine while it sorts.
    const sql = (k) => `SELECT i AS id, 'r' || i::VARCHAR AS s, i * 1.5 AS d FROM range(${k}, ${k + 3000000}) t(i) ORDER BY i`;
    const gone = await Promise.all([0, 1, 2, 3, 4, 5, 6, 7].map(async (j) => {
      const k = 10000000 * (j + 1);
      const id = service.startQuery({ QueryString: sql(k), WorkGroup: j % 4 < 2 ? 'bucketed' : 'primary' })
        .QueryExecutionId;
      for (let wait = 20; wait <= 160; wait *= 2) {
        assert.notStrictEqual(service.getQueryExecution({ QueryExecutionId: id }).QueryExecution.Status.State, 'FAILED');
        await new Promise((r) => setTimeout(r, wait));
      }
      return { e: service.execution({ QueryExecutionId: id }), k };
    }));
    const running = gone.filter(({ e }) => !e.finished() && !e.paused).length;
    const [pageMs, objectMs] = await liveClient(service, objects, 600);
    console.log(`# a live client: page ${pageMs.toFixed(0)} ms (idle ${idle[0].toFixed(0)}), 300,000-row object ` +
      `${objectMs.toFixed(0)} ms (idle ${idle[1].toFixed(0)}), after ${running} of ${gone.length} killed programs' ` +
      'queries were still running');
    for (const [ms, idleMs, what] of [[pageMs, idle[0], 'page'], [objectMs, idle[1], 'object']]) {
      assert.ok(ms < 3 * idleMs + 2000, `the ${what} took ${ms.toFixed(0)} ms, ${idleMs.toFixed(0)} ms when idle`);
    }
    // Nothing of theirs was served: each is given up and leaves the engine, its state one a client may
    // have been told (an object's success waits for the object: it is still running). Asked here
    // without asking as a client (that would run it again).
    await waitFor(() => gone.every(({ e }) => e.givenUpAt !== null && e.conn === null), 30000);
    for (const { e } of gone) {
      assert.ok(e.givenUpAt !== null && e.conn === null, `${e.id} still holds the engine`);
      if (e.outputLocation) assert.strictEqual(e.reportedState(), 'RUNNING');
      else assert.ok(['RUNNING', 'SUCCEEDED'].includes(e.reportedState()), e.reportedState());
    }
    // A program that comes back after all gets its result whole: an object, a last page.
    const [object, pages] = [gone[0], gone[2]];
    await polled(service, object.e.id);
    assert.strictEqual(object.e.rowCount, 3000000);
    assert.ok(objects.buckets.get('res').has(`out/${object.e.id}.csv`));
    const last = (await service.getQueryResults({ QueryExecutionId: pages.e.id, MaxResults: 10,
      NextToken: 'tok-2999991' })).text.toString();
    assert.match(last, new RegExp(`"VarCharValue":"r${pages.k + 2999999}"`));
  });
});

test('a running query whose client closes the connection it asked on is left at once, and runs again should it ask after all', async () => {
  await withService(async (service) => {
    const { EventEmitter } = require('events');
    const sql = (k) => `SELECT i AS id, 'r' || i::VARCHAR AS s FROM range(${k}, ${k + 3000000}) t(i) ORDER BY i`;
    // A client's kept connection, and its asks on it.
    const ask = (id, socket, headers = {}) => {
      const answer = service.getQueryExecution({ QueryExecutionId: id });
      service.watchAsker(id, { httpVersion: '1.1', headers, socket });
      return answer.QueryExecution.Status.State;
    };
    const start = (k, socket) => {
      const { QueryExecutionId: id } = service.startQuery({ QueryString: sql(k), WorkGroup: 'primary' });
      service.watchAsker(id, { httpVersion: '1.1', headers: {}, socket });
      ask(id, socket);
      return service.execution({ QueryExecutionId: id });
    };
    // Told once that its query runs, a client is there for a while (its next ask may be 15 s away);
    // its program's end closes its connection, and the query leaves the engine at once.
    const socket = new EventEmitter();
    const e = start(0, socket);
    await waitFor(() => e.conn !== null, 10000);
    socket.emit('end');
    await waitFor(() => e.givenUpAt !== null && e.conn === null, 5000);
    assert.ok(e.givenUpAt !== null && e.conn === null, 'the query still holds the engine');
    // It asks after all, on another connection: its query runs again and comes whole, and a close
    // of its connection no longer takes it as gone.
    const again = new EventEmitter();
    while (ask(e.id, again) !== 'SUCCEEDED') await new Promise((r) => setTimeout(r, 50));
    again.emit('end');
    assert.strictEqual(e.askerGone, false);
    const last = (await service.getQueryResults({ QueryExecutionId: e.id, MaxResults: 10,
      NextToken: 'tok-2999991' })).text.toString();
    assert.match(last, /"VarCharValue":"r2999999"/);
    // Neither the service's own close of an idle connection (no end from the client) nor the close
    // of a connection the client asked to be closed after its answer is taken as its going.
    const idle = new EventEmitter();
    const kept = start(5000000, idle);
    const closing = new EventEmitter();
    const told = start(10000000, closing);
    ask(told.id, closing, { connection: 'close' });
    await waitFor(() => kept.conn !== null && told.conn !== null, 10000);
    idle.emit('close');
    const other = new EventEmitter();
    ask(told.id, other, { connection: 'close' });
    other.emit('end');
    assert.ok(service.policy.live(kept) && service.policy.live(told));
    assert.strictEqual(kept.givenUpAt, null);
    assert.strictEqual(told.givenUpAt, null);
    // Over HTTP/2 the connection is a session: closed by its client, or found gone, its streams' and
    // asks' client has gone; closed for being idle, not.
    for (const [closedIdle, gone] of [[false, true], [true, false]]) {
      const session = new EventEmitter();
      const { QueryExecutionId: id } = service.startQuery({ QueryString: 'SELECT 1 AS one', WorkGroup: 'primary' });
      service.watchAsker(id, { httpVersionMajor: 2, httpVersion: '2.0', headers: {}, stream: { session } });
      session.closedIdle = closedIdle;
      session.emit('close');
      assert.strictEqual(service.execution({ QueryExecutionId: id }).askerGone, gone, `closed idle: ${closedIdle}`);
    }
  });
});

test('a small query is served while long sorts hold more calls into the engine than it has threads for them', async () => {
  await withService(async (service) => {
    // Clients that are there wait for long sorts: each holds a call into the engine until its first rows.
    const sorts = [0, 1, 2, 3, 4, 5].map((j) => service.execution(service.startQuery({
      QueryString: `SELECT i, md5(i::VARCHAR) AS h FROM range(${j}, ${j + 4000000}) t(i) ORDER BY h`,
      WorkGroup: 'primary' })));
    const waits = sorts.map((e) => service.finishedExecution(e.id).catch(() => {}));
    await waitFor(() => sorts.every((e) => e.restartable || e.finished()));
    const small = service.startQuery({ QueryString: 'SELECT i FROM range(0, 100) t(i)', WorkGroup: 'primary' })
      .QueryExecutionId;
    await polled(service, small);
    const page = (await service.getQueryResults({ QueryExecutionId: small, MaxResults: 101 })).text.toString();
    assert.match(page, /"VarCharValue":"99"/);
    // It came before any of them had sorted: it waited for none.
    const sorted = sorts.filter((e) => e.servable || e.finished()).length;
    assert.strictEqual(sorted, 0, `the small query came after ${sorted} of the sorts`);
    // The service's stop cancels them.
    assert.strictEqual(waits.length, sorts.length);
  });
});

test('live clients\' queries that find the query engine\'s memory full start again instead of failing', async () => {
  // At the smallest bound the query engine holds one of these sorts at a time: started together by
  // clients that each read a first page and stay, all but one ran it out of memory and failed.
  await withService(async (service) => {
    const pages = await Promise.all([0, 1, 2, 3].map(async (j) => {
      const k = 7000000 + j * 2000000;
      const { QueryExecutionId: id } = service.startQuery({ QueryString: QUERY(k).replace(/range\((\d+), \d+\)/,
        (m, a) => `range(${a}, ${Number(a) + 1000000})`), WorkGroup: 'primary' });
      const page = (await service.getQueryResults({ QueryExecutionId: id, MaxResults: 3 })).text.toString();
      return [k, page];
    }));
    for (const [k, page] of pages) {
      // The header row, then the result's first two rows in order.
      const rows = [...page.matchAll(/"VarCharValue":"(r\d+)"/g)].map((m) => m[1]);
      assert.deepStrictEqual(rows, [`r${k}`, `r${k + 1}`], page.slice(0, 300));
    }
  }, { memoryLimitMB: 256 });
});

'use strict';
// What one client may ask of the emulator at its default settings: a 10M-row result read whole on
// every route, single queries that need memory (a list of 50M values, a string of 88 MB), the memory
// given back once they have ended, and under a small explicit bound such a query failing once, at
// once, naming the flag to change. The result store keeps to its size: the results of the oldest
// segments are retired, their files deleted, and reading one is an error that says it is no longer
// kept.
//
// Environment: OMBREL_SOURCE_DIR (the project).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const SOURCE = process.env.OMBREL_SOURCE_DIR || path.join(__dirname, '..', '..', '..');
const TOOL = path.join(SOURCE, 'tools', 'ombrel-local');
const { OmbrelService, DEFAULT_MEMORY_LIMIT_MB } = require(path.join(TOOL, 'lib', 'ombrel.js'));
const { ObjectStore } = require(path.join(TOOL, 'lib', 'objects.js'));
const { installBucketResults } = require(path.join(TOOL, 'lib', 'bucket_results.js'));
const A = require(path.join(TOOL, 'node_modules', 'apache-arrow'));

const LIST = 'SELECT len(list(i)) AS n FROM range(0, 50000000) t(i)';
const STRING_AGG = "SELECT length(string_agg('abcdefghij' || i, ',')) AS n FROM range(0, 5000000) t(i)";
const rssMB = () => process.memoryUsage().rss / (1 << 20);

// The service with a work group per result route, its two streams on a plain HTTP listener.
async function withService(body, options = {}) {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-large-'));
  const service = new OmbrelService({ keys: {}, region: 'us-east-1',
    workgroups: { primary: 'duckdb', v3: 'v3', bucketed: 'duckdb' }, stateDir, ...options });
  const server = http.createServer((req, res) => {
    const done = req.url.startsWith('/query-executions/')
      ? service.resultStream.handle(req, res, req.url)
      : service.stream(res, new URLSearchParams(req.url.slice(2)));
    done.catch(() => res.destroy());
  });
  try {
    await service.start();
    const objects = new ObjectStore({ keys: {}, region: 'us-east-1', dir: path.join(stateDir, 'objects') });
    installBucketResults(service, objects, { bucketed: 'zib://res/out/' });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    await body(service, server.address().port, objects, stateDir);
  } finally {
    server.close();
    try {
      await service.stop();
    } finally {
      fs.rmSync(stateDir, { recursive: true, force: true });
    }
  }
}

// GET `target` read whole as it arrives: `onData(bytes)` per piece, resolves with the status.
function readAll(port, target, onData) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: target }, (res) => {
      res.on('data', onData);
      res.on('end', () => resolve(res.statusCode));
      res.on('error', reject);
    }).on('error', reject);
  });
}

async function run(service, sql, workgroup = 'primary') {
  const { QueryExecutionId: id } = service.startQuery({ QueryString: sql, WorkGroup: workgroup });
  const e = service.execution({ QueryExecutionId: id });
  await e.whenFinished();
  return e;
}

// Counts and sums the texts made of digits alone between double quotes, in the bytes given to add()
// piece after piece (a value may be cut between two): the rows' values on every text route, and no
// other text of theirs (names, keys and tokens hold letters).
class QuotedNumbers {
  constructor() { Object.assign(this, { count: 0, sum: 0, inside: false, digits: true, value: 0, length: 0 }); }

  add(bytes) {
    let { count, sum, inside, digits, value, length } = this;
    for (let i = 0; i < bytes.length; i++) {
      const b = bytes[i];
      if (b === 0x22) {
        if (inside && digits && length > 0) {
          count++;
          sum += value;
        }
        inside = !inside;
        digits = true;
        value = 0;
        length = 0;
      } else if (inside && digits) {
        if (b >= 0x30 && b <= 0x39) {
          value = value * 10 + (b - 0x30);
          length++;
        } else {
          digits = false;
        }
      }
    }
    Object.assign(this, { count, sum, inside, digits, value, length });
  }
}

const ROWS = 10000000;
// Narrow: one integer column, whose sum checks that every row came once.
const TEN_MILLION = `SELECT (i % 1000)::INTEGER AS v FROM range(0, ${ROWS}) t(i)`;
const SUM = (ROWS / 1000) * (999 * 1000 / 2);

test('a 10M-row result comes whole on every route at the default settings', async () => {
  await withService(async (service, port, objects) => {
    // The Arrow stream, read by npm apache-arrow as it arrives.
    {
      const { QueryExecutionId: id } = service.startQuery({ QueryString: TEN_MILLION, WorkGroup: 'primary' });
      await service.servableExecution(id);
      const parts = [];
      assert.strictEqual(await readAll(port, `/query-executions/${id}/result-stream`, (b) => parts.push(b)), 200);
      let rows = 0;
      let sum = 0;
      for (const batch of A.tableFromIPC(Buffer.concat(parts)).batches) {
        const v = batch.getChildAt(0).data[0].values;
        rows += batch.numRows;
        for (let i = 0; i < batch.numRows; i++) sum += v[i];
      }
      assert.deepStrictEqual([rows, sum], [ROWS, SUM], 'arrow');
    }
    // Each result read is forgotten, so that it costs no write into the store meanwhile.
    service.reset();
    // The newline-delimited JSON stream in batches of a million rows, as they arrive.
    {
      const { QueryExecutionId: id } = service.startQuery({ QueryString: TEN_MILLION, WorkGroup: 'v3' });
      await service.servableExecution(id);
      const numbers = new QuotedNumbers();
      let token = null;
      do {
        let tail = Buffer.alloc(0);
        const target = `/?QueryExecutionId=${id}&MaxResults=1000000${token ? `&NextToken=${token}` : ''}`;
        await readAll(port, target, (b) => {
          numbers.add(b);
          tail = Buffer.concat([tail, b]).subarray(-32);
        });
        const m = /\n(tok-\d+)\n?$/.exec(tail.toString());
        token = m ? m[1] : null;
      } while (token !== null);
      assert.deepStrictEqual([numbers.count, numbers.sum], [ROWS, SUM], 'stream');
    }
    // Each result read is forgotten, so that it costs no write into the store meanwhile.
    service.reset();
    // Pages of 1000 rows, as the driver reads them.
    {
      const { QueryExecutionId: id } = service.startQuery({ QueryString: TEN_MILLION, WorkGroup: 'primary' });
      await service.servableExecution(id);
      const numbers = new QuotedNumbers();
      let token;
      do {
        const page = (await service.getQueryResults({ QueryExecutionId: id, MaxResults: 1000,
          ...(token ? { NextToken: token } : {}) })).text;
        numbers.add(page);
        const next = /"NextToken":"(tok-\d+)"\}$/.exec(page.subarray(-48).toString());
        token = next ? next[1] : undefined;
      } while (token !== undefined);
      assert.deepStrictEqual([numbers.count, numbers.sum], [ROWS, SUM], 'pages');
    }
    // Each result read is forgotten, so that it costs no write into the store meanwhile.
    service.reset();
    // The result object.
    {
      const { QueryExecutionId: id } = service.startQuery({ QueryString: TEN_MILLION, WorkGroup: 'bucketed' });
      await service.finishedExecution(id);
      const object = objects.buckets.get('res').get(`out/${id}.csv`);
      const numbers = new QuotedNumbers();
      numbers.add(fs.readFileSync(object.file));
      assert.deepStrictEqual([numbers.count, numbers.sum], [ROWS, SUM], 'csv');
    }
  });
});

test('single queries that need memory pass at the default settings, and it goes back once they ended', async () => {
  await withService(async (service) => {
    const before = rssMB();
    let peak = before;
    const sample = setInterval(() => { peak = Math.max(peak, rssMB()); }, 20);
    try {
      for (const [sql, n] of [[LIST, '50000000'], [STRING_AGG, '88888889']]) {
        const e = await run(service, sql);
        assert.strictEqual(e.state, 'SUCCEEDED', e.error && e.error.ErrorMessage);
        assert.match((await service.getQueryResults({ QueryExecutionId: e.id })).text.toString(),
          new RegExp(`"VarCharValue":"${n}"`));
      }
    } finally {
      clearInterval(sample);
    }
    // The engines give their memory back in the background: the process comes down well under the
    // bound it keeps while idle, within the half minute the service allows.
    const until = Date.now() + 30000;
    const idleBound = (DEFAULT_MEMORY_LIMIT_MB * 2) / 3;
    while (rssMB() > idleBound && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
    const idle = rssMB();
    console.log(`# RSS ${before.toFixed(0)} MB before, peak ${peak.toFixed(0)} MB, ${idle.toFixed(0)} MB after`);
    assert.ok(idle < idleBound, `RSS stays at ${idle.toFixed(0)} MB after the queries ended`);
  });
});

test('under a small explicit bound a query that alone lacks memory fails once, at once, naming the flag', async () => {
  await withService(async (service) => {
    const started = Date.now();
    const e = await run(service, LIST);
    const ms = Date.now() - started;
    assert.strictEqual(e.state, 'FAILED');
    assert.strictEqual(e.error.ErrorType, 1000);
    assert.match(e.error.ErrorMessage, /^Out of Memory Error: .*The query engine's share is \d+ MB of the emulator's bound of 256 MB \(--memory-limit\); start the emulator with a larger --memory-limit/);
    assert.ok(ms < 5000, `it failed after ${ms} ms`);
    // The service's error shape, as GetQueryExecution reports it.
    const status = service.getQueryExecution({ QueryExecutionId: e.id }).QueryExecution.Status;
    assert.strictEqual(status.State, 'FAILED');
    assert.strictEqual(status.StateChangeReason, e.error.ErrorMessage);
    // The next query runs as usual.
    const next = await run(service, 'SELECT sum(i) AS s FROM range(1000000) t(i)');
    assert.strictEqual(next.state, 'SUCCEEDED');
  }, { memoryLimitMB: 256 });
});

// The bytes of the files under `dir`.
function folderBytes(dir) {
  let n = 0;
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    n += entry.isDirectory() ? folderBytes(p) : fs.statSync(p).size;
  }
  return n;
}

test('the result store keeps to its size: the oldest results are retired, their files deleted', async () => {
  await withService(async (service, port, objects, stateDir) => {
    const limit = service.policy.storeLimitBytes;
    // Some 2 MB on disk each: md5 texts do not compress.
    const sql = (k) => `SELECT i, md5(i::VARCHAR || '-${k}') AS s FROM range(40000) t(i)`;
    const ids = [];
    for (let k = 0; k < 40; k++) {
      const e = await run(service, sql(k));
      ids.push(e.id);
      assert.match((await service.getQueryResults({ QueryExecutionId: e.id, MaxResults: 2 })).text.toString(), /"0"/);
      await service.store.queue;
    }
    await service.store.queue;
    const disk = folderBytes(path.join(stateDir, 'result-store'));
    console.log(`# result store ${(disk / 1048576).toFixed(1)} MB on disk for a bound of ${limit / 1048576} MB`);
    assert.ok(disk <= limit * 1.5, `the store takes ${disk} bytes, over its bound of ${limit}`);
    // The first result is no longer kept, on every route; a recent one still is.
    for (const read of [() => service.getQueryResults({ QueryExecutionId: ids[0] }),
      () => service.resultStream.handle({ headers: {} }, { writeHead() {}, on() {}, once() {}, write() { return true; }, end() {} },
        `/query-executions/${ids[0]}/result-stream`)]) {
      await assert.rejects(read, { status: 400, type: 'InvalidRequestException',
        message: new RegExp(`^QueryExecution ${ids[0]} is no longer kept: .*--store-limit`) });
    }
    assert.strictEqual(service.getQueryExecution({ QueryExecutionId: ids[0] }).QueryExecution.Status.State, 'SUCCEEDED');
    const recent = (await service.getQueryResults({ QueryExecutionId: ids[39], MaxResults: 1000, NextToken: 'tok-39001' }))
      .text.toString();
    assert.match(recent, /"VarCharValue":"39999"/);
  }, { storeLimitMB: 16 });
});

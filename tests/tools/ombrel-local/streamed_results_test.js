'use strict';
// Results served while their query still runs: the Arrow result stream starts from the query's first
// chunks, is the same stream a read after the end gets, resumes by byte range while it is still being
// written, and is cut (never ended cleanly) when the query fails part-way.
//
// Environment: OMBREL_SOURCE_DIR (the project).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Writable } = require('stream');

const SOURCE = process.env.OMBREL_SOURCE_DIR || path.join(__dirname, '..', '..', '..');
const TOOL = path.join(SOURCE, 'tools', 'ombrel-local');
const { OmbrelService } = require(path.join(TOOL, 'lib', 'ombrel.js'));
const A = require(path.join(TOOL, 'node_modules', 'apache-arrow'));

// Some 150 DuckDB chunks of every column kind the Arrow writer copies from DuckDB's memory, NULLs among them.
const ROWS = 300000;
const TYPED = `SELECT i::BIGINT AS id, (i % 100000)::INTEGER AS i32, i / 7.0::DOUBLE AS f64,
 (i / 10000.0)::DECIMAL(18,4) AS num, CASE WHEN i % 10 = 0 THEN NULL ELSE 'text-' || i END AS txt,
 DATE '2024-01-01' + (i % 1000)::INTEGER AS day,
 CASE WHEN i % 7 = 0 THEN NULL ELSE TIMESTAMP '2024-01-01' + to_seconds(i) END AS ts, i % 2 = 0 AS flag
 FROM range(${ROWS}) t(i)`;
const FAILING = "SELECT (CASE WHEN i < 300000 THEN i::VARCHAR ELSE 'bad-' || i END)::INTEGER AS v FROM range(400000) t(i)";

// A response that keeps what it is sent: `firstWrite` settles at its first bytes, `ended` once it
// was ended.
function response() {
  const parts = [];
  let first;
  const out = new Writable({
    write(chunk, encoding, done) {
      parts.push(Buffer.from(chunk));
      if (first) first();
      first = null;
      done();
    },
  });
  out.firstWrite = new Promise((resolve) => { first = resolve; });
  out.writeHead = (status, headers) => { out.status = status; out.headers = headers; };
  out.bytes = () => Buffer.concat(parts);
  out.ended = new Promise((resolve) => out.on('finish', resolve));
  return out;
}

async function withService(body) {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-streamed-'));
  const service = new OmbrelService({ keys: {}, region: 'us-east-1', workgroups: { primary: 'duckdb', v3: 'v3' },
    stateDir });
  await service.start();
  try {
    await body(service, stateDir);
  } finally {
    try {
      await service.stop();
    } finally {
      fs.rmSync(stateDir, { recursive: true, force: true });
    }
  }
}

const streamPath = (id) => `/query-executions/${id}/result-stream`;

test('an Arrow stream served while its query runs is the stream read after it ended, and resumes while written', async () => {
  await withService(async (service) => {
    const { QueryExecutionId: id } = service.startQuery({ QueryString: TYPED, WorkGroup: 'primary' });
    const e = await service.servableExecution(id);
    // The first chunks are in and the query goes on: it has succeeded for its readers.
    assert.strictEqual(e.finished(), false);
    const status = service.getQueryExecution({ QueryExecutionId: id }).QueryExecution.Status;
    assert.strictEqual(status.State, 'SUCCEEDED');
    assert.ok(status.CompletionDateTime > 0);
    // Stopping a query that has succeeded for its callers changes nothing.
    service.stopQuery({ QueryExecutionId: id });

    const live = response();
    const reading = service.resultStream.handle({ headers: {} }, live, streamPath(id));
    await live.firstWrite;
    assert.strictEqual(e.finished(), false, 'the stream starts before the query ends');
    // A resumption asked for while the stream is still written is answered from the whole spool.
    const ranged = response();
    const resuming = service.resultStream.handle({ headers: { range: 'bytes=100-' } }, ranged, streamPath(id));
    await reading;
    await live.ended;
    await resuming;
    await ranged.ended;
    assert.strictEqual(e.state, 'SUCCEEDED');

    const bytes = live.bytes();
    assert.strictEqual(live.status, 200);
    assert.strictEqual(ranged.status, 206);
    assert.strictEqual(ranged.headers['content-range'], `bytes 100-${bytes.length - 1}/${bytes.length}`);
    assert.ok(ranged.bytes().equals(bytes.subarray(100)));
    // Read again after the end, from the result's chunks: the same bytes.
    const again = response();
    await service.resultStream.handle({ headers: {} }, again, streamPath(id));
    await again.ended;
    assert.ok(again.bytes().equals(bytes));
    const table = A.tableFromIPC(bytes);
    assert.strictEqual(table.numRows, ROWS);
    assert.strictEqual(e.rowCount, ROWS);
    const ids = table.getChild('id').toArray();
    for (let i = 0; i < ROWS; i += 9973) assert.strictEqual(ids[i], BigInt(i));
    assert.strictEqual(table.getChild('txt').get(ROWS - 1), `text-${ROWS - 1}`);
    // What lies under a NULL in the query's memory is not sent: the slots of NULL timestamps are zero.
    let nulls = 0;
    for (const data of table.getChild('ts').data) {
      const stride = data.values.length / data.length;
      for (let i = 0; i < data.length; i++) {
        if (data.getValid(i)) continue;
        nulls++;
        for (let k = 0; k < stride; k++) assert.strictEqual(Number(data.values[i * stride + k]), 0, `ts slot ${i}`);
      }
    }
    assert.strictEqual(nulls, Math.ceil(ROWS / 7));
  });
});

test('a spool that cannot be written cuts the Arrow stream, leaves nothing to resume, and a later read spools', async () => {
  await withService(async (service, stateDir) => {
    const { QueryExecutionId: id } = service.startQuery({ QueryString: TYPED, WorkGroup: 'primary' });
    await service.finishedExecution(id);
    // The spool written while the stream goes out lands on a device that is always full.
    const open = fs.openSync;
    fs.openSync = (file, flags, ...rest) => (String(file).endsWith('.part') ? open('/dev/full', 'w') : open(file, flags, ...rest));
    const live = response();
    try {
      await assert.rejects(service.resultStream.handle({ headers: {} }, live, streamPath(id)), /ENOSPC/);
    } finally {
      fs.openSync = open;
    }
    assert.strictEqual(live.writableEnded, false, 'a stream whose spool failed is never ended');
    await assert.rejects(service.resultStream.handle({ headers: { range: 'bytes=0-' } }, response(), streamPath(id)),
      /is not available/);
    assert.deepStrictEqual(fs.readdirSync(path.join(stateDir, 'result-streams')), []);
    // Read again with a working spool: the whole stream, and a resumption from it.
    const again = response();
    await service.resultStream.handle({ headers: {} }, again, streamPath(id));
    await again.ended;
    assert.strictEqual(A.tableFromIPC(again.bytes()).numRows, ROWS);
    const ranged = response();
    await service.resultStream.handle({ headers: { range: 'bytes=7-' } }, ranged, streamPath(id));
    await ranged.ended;
    assert.ok(ranged.bytes().equals(again.bytes().subarray(7)));
  });
});

test('a query failing part-way cuts the Arrow stream it was serving, and leaves nothing to resume', async () => {
  await withService(async (service, stateDir) => {
    const { QueryExecutionId: id } = service.startQuery({ QueryString: FAILING, WorkGroup: 'primary' });
    const e = await service.servableExecution(id);
    assert.strictEqual(e.finished(), false);
    assert.strictEqual(service.getQueryExecution({ QueryExecutionId: id }).QueryExecution.Status.State, 'SUCCEEDED');
    const live = response();
    let ended = false;
    live.ended.then(() => { ended = true; });
    await assert.rejects(service.resultStream.handle({ headers: {} }, live, streamPath(id)), /Current state: FAILED/);
    assert.strictEqual(ended, false);
    assert.strictEqual(live.writableEnded, false, 'a cut stream is never ended');

    const status = service.getQueryExecution({ QueryExecutionId: id }).QueryExecution.Status;
    assert.strictEqual(status.State, 'FAILED');
    assert.match(status.StateChangeReason, /Conversion Error/);
    await assert.rejects(service.resultStream.handle({ headers: { range: 'bytes=0-' } }, response(), streamPath(id)),
      /is not available/);
    assert.deepStrictEqual(fs.readdirSync(path.join(stateDir, 'result-streams')), []);
    // Reads after the end are refused as before.
    await assert.rejects(service.resultStream.handle({ headers: {} }, response(), streamPath(id)), /Current state: FAILED/);
  });
});

// Strings and blobs longer than the 12 bytes DuckDB keeps inline, NULLs in every column, decimals of
// each width DuckDB stores below 128 bits, and the narrow integer and float types.
const WIDE = `SELECT CASE WHEN i % 9 = 0 THEN NULL WHEN i % 4 = 0 THEN 'é' ELSE repeat('x', i % 40) || i END AS txt,
 CASE WHEN i % 8 = 0 THEN NULL ELSE repeat('\\xAB', i % 30)::BLOB END AS bl,
 CASE WHEN i % 5 = 0 THEN NULL ELSE (i % 9000 / 10.0)::DECIMAL(4,1) END AS d4,
 CASE WHEN i % 6 = 0 THEN NULL ELSE (-i / 100.0)::DECIMAL(9,2) END AS d9,
 CASE WHEN i % 7 = 0 THEN NULL ELSE (i / 10000.0 - 1)::DECIMAL(18,4) END AS d18,
 (i % 128)::TINYINT AS i8, CASE WHEN i % 11 = 0 THEN NULL ELSE (i % 30000)::SMALLINT END AS i16,
 (18446744073709551615 - i)::UBIGINT AS u64, (i / 3)::FLOAT AS f32, CASE WHEN i % 3 = 0 THEN NULL ELSE i % 2 = 0 END AS flag
 FROM range(20000) t(i)`;

// The whole Arrow stream a ResultStream writes for `e`, and the spool it left.
async function wholeStream(stream, e) {
  const parts = [];
  await stream.writeWhole(e, { on() {}, once() {}, writeHead() {}, write(b) { parts.push(Buffer.from(b)); return true; }, end() {} });
  return Buffer.concat(parts);
}

test('an Arrow stream built on a worker thread is byte for byte the stream built on the serving thread', async () => {
  const { ResultStream } = require(path.join(TOOL, 'lib', 'result_stream.js'));
  await withService(async (service, stateDir) => {
    for (const [sql, sizes] of [[TYPED, [65536, 3001]], [WIDE, [65536, 2048, 60]], [`${TYPED} LIMIT 0`, [65536]]]) {
      const { QueryExecutionId: id } = service.startQuery({ QueryString: sql, WorkGroup: 'primary' });
      const e = await service.finishedExecution(id);
      for (const batchRows of sizes) {
        const options = { stateDir, batchRows, invalidRequest: (m) => new Error(m) };
        const onWorker = new ResultStream(service, options);
        await onWorker.workersReady();
        const jobs = onWorker.workers.jobs;
        const built = await wholeStream(onWorker, e);
        assert.strictEqual(onWorker.workers.jobs, jobs + 1, 'the stream was built on a worker');
        const reference = await wholeStream(new ResultStream(service, { ...options, workers: false }), e);
        assert.ok(built.equals(reference), `${sql.slice(0, 30)} at ${batchRows} rows a batch`);
        const table = A.tableFromIPC(built);
        assert.strictEqual(table.numRows, e.rowCount);
        if (e.rowCount > 0) assert.strictEqual(table.batches.length, Math.ceil(e.rowCount / batchRows));
      }
    }
  });
});

test('a worker sends each batch back as soon as it is built, not once it has taken every chunk sent ahead', async () => {
  const { ResultStream } = require(path.join(TOOL, 'lib', 'result_stream.js'));
  await withService(async (service, stateDir) => {
    const { QueryExecutionId: id } = service.startQuery({ QueryString: TYPED, WorkGroup: 'primary' });
    const e = await service.finishedExecution(id);
    // Fewer rows a batch than two chunks hold: no chunk completes more than one batch.
    const batchRows = 3001;
    const onWorker = new ResultStream(service, { stateDir, batchRows, invalidRequest: (m) => new Error(m) });
    await onWorker.workersReady();
    let answers = 0;
    const count = (m) => {
      if ((m.type === 'bytes' || m.type === 'done') && m.pieces.some((p) => p.byteLength > 0)) answers++;
    };
    for (const worker of onWorker.workers.idle) worker.on('message', count);
    const live = response();
    await onWorker.writeWhole(e, live);
    await live.ended;
    for (const worker of onWorker.workers.idle) worker.off('message', count);
    // Every chunk of the finished query is sent ahead at once: a worker that answered only once its
    // queue of chunks had drained would send many batches in one answer.
    assert.strictEqual(answers, Math.ceil(e.rowCount / batchRows));
    assert.strictEqual(A.tableFromIPC(live.bytes()).numRows, e.rowCount);
  });
});

test('a worker builds later batches in the buffers that its streams gave back, to the same bytes', async () => {
  const { ResultStream } = require(path.join(TOOL, 'lib', 'result_stream.js'));
  await withService(async (service, stateDir) => {
    const executions = [];
    for (const sql of [TYPED, WIDE, TYPED, WIDE]) {
      const { QueryExecutionId: id } = service.startQuery({ QueryString: sql, WorkGroup: 'primary' });
      executions.push(await service.finishedExecution(id));
    }
    const options = { stateDir, batchRows: 65536, invalidRequest: (m) => new Error(m) };
    const onWorker = new ResultStream(service, options);
    await onWorker.workersReady();
    let recycled = 0;
    for (const worker of onWorker.workers.idle) {
      const post = worker.postMessage.bind(worker);
      worker.postMessage = (m, transfer) => {
        if (m.type === 'recycle') recycled += m.buffers.length;
        return post(m, transfer);
      };
    }
    for (const [i, e] of executions.entries()) {
      // A client that takes the bytes as a socket does, so that their buffers go back to the worker.
      const live = response();
      await onWorker.writeWhole(e, live);
      await live.ended;
      const reference = await wholeStream(new ResultStream(service, { ...options, workers: false }), e);
      assert.ok(live.bytes().equals(reference), `stream ${i}`);
    }
    assert.ok(recycled > 0, 'buffers went back to the worker');
  });
});

test('a worker that fails part-way cuts the Arrow stream, leaves nothing to resume, and the next read is whole', async () => {
  const { BatchJob } = require(path.join(TOOL, 'lib', 'arrow_batch_workers.js'));
  await withService(async (service, stateDir) => {
    const { QueryExecutionId: id } = service.startQuery({ QueryString: TYPED, WorkGroup: 'primary' });
    await service.finishedExecution(id);
    // The fifth chunk reaches the worker without its columns.
    const send = BatchJob.prototype.send;
    let sent = 0;
    BatchJob.prototype.send = function broken(chunk, specs) {
      if (++sent !== 5) return send.call(this, chunk, specs);
      this.worker.postMessage({ type: 'chunk', job: this.id, rows: chunk.rowCount, columns: null });
      this.sent++;
      return undefined;
    };
    const live = response();
    try {
      await assert.rejects(service.resultStream.handle({ headers: {} }, live, streamPath(id)), /building the Arrow stream failed/);
    } finally {
      BatchJob.prototype.send = send;
    }
    assert.strictEqual(live.writableEnded, false, 'a cut stream is never ended');
    assert.deepStrictEqual(fs.readdirSync(path.join(stateDir, 'result-streams')), []);
    await assert.rejects(service.resultStream.handle({ headers: { range: 'bytes=0-' } }, response(), streamPath(id)),
      /is not available/);
    // The failed worker is gone; the next read is built on another, whole.
    await service.resultStream.workersReady();
    const jobs = service.resultStream.workers.jobs;
    const again = response();
    await service.resultStream.handle({ headers: {} }, again, streamPath(id));
    await again.ended;
    assert.strictEqual(service.resultStream.workers.jobs, jobs + 1);
    assert.strictEqual(A.tableFromIPC(again.bytes()).numRows, ROWS);
  });
});

test('statements that are not one query run whole and report success only when they end', async () => {
  await withService(async (service) => {
    for (const sql of ['CREATE TABLE t AS SELECT * FROM range(5000) t(i)', 'INSERT INTO t SELECT * FROM range(5000)',
      "SET threads = 4", 'SELECT 1 AS a; SELECT i FROM range(5000) t(i)', 'SELECT 1 AS x WHERE false']) {
      const { QueryExecutionId: id } = service.startQuery({ QueryString: sql, WorkGroup: 'primary' });
      const e = service.executions.get(id);
      await e.whenServable();
      assert.ok(e.finished(), sql);
      assert.strictEqual(e.state, 'SUCCEEDED', `${sql}: ${e.error && e.error.ErrorMessage}`);
    }
    const e = service.executions.get(service.startQuery({ QueryString: 'SELECT count(*) AS n FROM t',
      WorkGroup: 'primary' }).QueryExecutionId);
    await e.whenFinished();
    assert.strictEqual(e.chunks[0].getColumnValues(0)[0], 10000n);
  });
});

// A response for one batch of the newline-delimited JSON stream: its bytes and whether it was ended.
function batchResponse() {
  return {
    parts: [], destroyed: false, ended: false, writeHead() {}, on() {}, once(event, f) { if (event === 'drain') f(); },
    write(b) { this.parts.push(Buffer.from(b)); return true; },
    end(b) { if (b) this.parts.push(Buffer.from(b)); this.ended = true; },
    bytes() { return Buffer.concat(this.parts); },
  };
}

// Every NDJSON batch of `max` rows and every page of 1000 rows of an execution, read in turn from the
// start: [batches, pages], each a list of bytes. A read that fails ends the list with its error.
async function readAll(service, id) {
  const batches = [];
  const pages = [];
  try {
    let token;
    do {
      const params = new URLSearchParams({ QueryExecutionId: id, MaxResults: '70000' });
      if (token) params.set('NextToken', token);
      const out = batchResponse();
      await service.stream(out, params);
      assert.ok(out.ended);
      batches.push(out.bytes());
      const m = /(tok-\d+)\n$/.exec(out.bytes().subarray(-32).toString());
      token = m ? m[1] : undefined;
    } while (token);
    do {
      const input = { QueryExecutionId: id, MaxResults: 1000 };
      if (token) input.NextToken = token;
      const page = (await service.getQueryResults(input)).text;
      pages.push(page);
      const m = /"NextToken":"([^"]*)"\}$/.exec(page.subarray(-64).toString());
      token = m ? m[1] : undefined;
    } while (token);
  } catch (err) {
    return { batches, pages, error: err };
  }
  return { batches, pages, error: null };
}

test('NDJSON batches and pages read while the query runs are those read after it ended', async () => {
  await withService(async (service) => {
    for (const workgroup of ['v3', 'primary']) {
      const { QueryExecutionId: id } = service.startQuery({ QueryString: TYPED, WorkGroup: workgroup });
      const e = await service.servableExecution(id);
      assert.strictEqual(e.finished(), false);
      const live = await readAll(service, id);
      assert.strictEqual(live.error, null);
      const again = await readAll(service, id);
      assert.deepStrictEqual(live.batches.map((b) => b.length), again.batches.map((b) => b.length));
      live.batches.forEach((b, i) => assert.ok(b.equals(again.batches[i]), `${workgroup} batch ${i}`));
      live.pages.forEach((p, i) => assert.ok(p.equals(again.pages[i]), `${workgroup} page ${i}`));
      // The header row and the rows: five batches of 70,000 rows, then 301 pages.
      assert.strictEqual(live.batches.length, Math.ceil((ROWS + 1) / 70000));
      assert.strictEqual(live.pages.length, Math.ceil((ROWS + 1) / 1000));
      const lines = Buffer.concat(live.batches).toString().split('\n');
      assert.strictEqual(lines.filter((l) => l.startsWith('{"data":')).length, ROWS + 1);
    }
  });
});

test('a query failing part-way ends its NDJSON batches and pages with its failure, never with a last batch', async () => {
  await withService(async (service) => {
    for (const workgroup of ['v3', 'primary']) {
      const { QueryExecutionId: id } = service.startQuery({ QueryString: FAILING, WorkGroup: workgroup });
      const e = await service.servableExecution(id);
      assert.strictEqual(e.finished(), false);
      const live = await readAll(service, id);
      assert.match(String(live.error && live.error.message), /Current state: FAILED/);
      // Every batch delivered whole named a next one: none claimed to be the end.
      assert.strictEqual(live.pages.length, 0);
      for (const batch of live.batches) assert.match(batch.subarray(-32).toString(), /tok-\d+\n$/);
      assert.match(service.getQueryExecution({ QueryExecutionId: id }).QueryExecution.Status.StateChangeReason,
        /Conversion Error/);
    }
  });
});

test('a work group writing result objects reports success once they are written, never earlier', async () => {
  const { installBucketResults } = require(path.join(TOOL, 'lib', 'bucket_results.js'));
  await withService(async (service) => {
    const put = new Map();
    installBucketResults(service, { put: (bucket, key, body) => put.set(key, body) },
      { bucketed: 'zib://res/out/', bucketed3: 'zib://res/out/' });
    service.workgroups.bucketed = 'duckdb';
    service.workgroups.bucketed3 = 'v3';
    for (const [workgroup, sql, ext] of [['bucketed', 'SHOW TABLES', '.txt'], ['bucketed3', TYPED, '.csv'],
      ['bucketed', 'SELECT 1 AS x', '.csv']]) {
      const { QueryExecutionId: id } = service.startQuery({ QueryString: sql, WorkGroup: workgroup });
      const e = await service.servableExecution(id);
      assert.strictEqual(e.state, 'SUCCEEDED', `${sql}: ${e.error && e.error.ErrorMessage}`);
      assert.ok(put.has(`out/${id}${ext}`), `${sql}: its object is written before success (${[...put.keys()]})`);
    }
    const csv = put.get([...put.keys()].find((k) => k.endsWith('.csv'))).toString();
    assert.strictEqual(csv.split('\n').length, ROWS + 2);
  });
});

'use strict';
// What the query service keeps of its executions: memory stays flat over a thousand queries (a result
// leaves memory once others were read after it, and lives in the state folder's files), a result read
// again after it left memory is the same on every route (one whose read back fails part-way is an
// error, never part of the rows, and whole when read again), old executions are forgotten with their
// files beyond the retention limit, /_reset forgets them all, and a forgotten id is an unknown one.
//
// Environment: OMBREL_SOURCE_DIR (the project).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');

const SOURCE = process.env.OMBREL_SOURCE_DIR || path.join(__dirname, '..', '..', '..');
const TOOL = path.join(SOURCE, 'tools', 'ombrel-local');
const { OmbrelService } = require(path.join(TOOL, 'lib', 'ombrel.js'));

const ROWS = 5000;
const QUERY = (n) => `SELECT i, 'row-' || i || '-' || ${n} AS s, i * 0.5 AS d FROM range(${ROWS}) t(i)`;

async function withService(body) {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-retention-'));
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

async function run(service, sql, workgroup = 'primary') {
  const { QueryExecutionId: id } = await service.startQuery({ QueryString: sql, WorkGroup: workgroup });
  return service.finishedExecution(id);
}

const page = async (service, id, extra = {}) =>
  (await service.getQueryResults({ QueryExecutionId: id, MaxResults: 1000, ...extra })).text.toString();

async function batch(service, id, max = 10000) {
  const parts = [];
  const res = { destroyed: false, writeHead() {}, on() {}, once(event, f) { if (event === 'drain') f(); },
    write(b) { parts.push(Buffer.from(b)); return true; }, end(b) { if (b) parts.push(Buffer.from(b)); } };
  await service.stream(res, new URLSearchParams({ QueryExecutionId: id, MaxResults: String(max) }));
  return Buffer.concat(parts).toString();
}

// The Arrow stream as the route answers it (a real stream, so that a spool can be piped into it).
async function arrow(service, id) {
  const { PassThrough } = require('stream');
  const res = new PassThrough();
  const parts = [];
  // Copied as they come: the buffers of a batch go back to the worker that built them once written.
  res.on('data', (b) => parts.push(Buffer.from(b)));
  res.writeHead = () => {};
  const ended = new Promise((resolve) => res.on('end', resolve));
  await service.resultStream.handle({ headers: {} }, res, `/query-executions/${id}/result-stream`);
  if (!res.writableEnded) res.end();
  await ended;
  return Buffer.concat(parts);
}

const rssMB = () => process.memoryUsage().rss / (1 << 20);

test('memory stays flat over a thousand queries, and old executions are forgotten with their files', async () => {
  await withService(async (service, stateDir) => {
    const ids = [];
    let warm = 0;
    const samples = [];
    for (let n = 0; n < 1000; n++) {
      const e = await run(service, QUERY(n), n % 2 ? 'v3' : 'primary');
      ids.push(e.id);
      // Every result read as a client reads it: its first page, or its first batch, or its Arrow stream.
      if (n % 3 === 0) assert.match(await page(service, e.id), new RegExp(`row-998-${n}"`));
      else if (n % 3 === 1) assert.match(await batch(service, e.id), new RegExp(`row-4998-${n}"`));
      else assert.ok((await arrow(service, e.id)).length > ROWS * 8);
      if (n === 299) {
        if (global.gc) global.gc();
        warm = rssMB();
      }
      if (n > 299 && n % 100 === 99) samples.push(Math.round(rssMB()));
    }
    const grown = rssMB() - warm;
    console.log(`# RSS ${warm.toFixed(0)} MB after warm-up, then ${samples.join(", ")} MB`);
    assert.ok(grown < 100, `RSS grew ${grown.toFixed(0)} MB after warm-up (from ${warm.toFixed(0)} MB; ${samples.join(', ')})`);
    // Only the most recent executions are kept, with their files; the others' ids are unknown.
    assert.ok(service.executions.size <= 500, `${service.executions.size} executions kept`);
    await assert.rejects(async () => service.getQueryExecution({ QueryExecutionId: ids[0] }),
      { status: 400, type: 'InvalidRequestException', message: `QueryExecution ${ids[0]} was not found` });
    assert.strictEqual(service.getQueryExecution({ QueryExecutionId: ids[999] }).QueryExecution.Status.State, 'SUCCEEDED');
    const folders = fs.readdirSync(path.join(stateDir, 'result-rows'));
    assert.ok(folders.length <= 500, `${folders.length} rendered results on disk`);
    assert.ok(!folders.includes(ids[0]));
    const spools = fs.readdirSync(path.join(stateDir, 'result-streams'));
    assert.ok(spools.length <= 500 / 3 + 1, `${spools.length} Arrow spools on disk`);
  });
});

test('a result read again after it left memory is the same on every route', async () => {
  await withService(async (service) => {
    for (const workgroup of ['primary', 'v3']) {
      const first = await run(service, `SELECT i, 'v' || i AS s, encode(i::VARCHAR) AS b, [i, i + 1] AS l FROM range(150000) t(i)`,
        workgroup);
      // Read part-way on one route and whole on the others.
      const pages = [await page(service, first.id), await page(service, first.id, { NextToken: 'tok-140000' })];
      const lines = await batch(service, first.id, 200000);
      const stream = await arrow(service, first.id);
      // Enough other results read after it that its rows leave memory.
      for (let n = 0; n < 6; n++) await page(service, (await run(service, QUERY(n), workgroup)).id);
      // It leaves once the store holds it.
      await first.storing;
      assert.ok(first.cold(), `${workgroup}: the result is still in memory`);
      assert.strictEqual(await page(service, first.id), pages[0]);
      assert.strictEqual(await page(service, first.id, { NextToken: 'tok-140000' }), pages[1]);
      assert.strictEqual(await batch(service, first.id, 200000), lines);
      assert.ok((await arrow(service, first.id)).equals(stream), `${workgroup}: Arrow read again`);
      // Left memory again before a route that has read nothing of it yet.
      const second = await run(service, 'SELECT i, i::VARCHAR || \'#\' AS s FROM range(5000) t(i)', workgroup);
      for (let n = 0; n < 6; n++) await page(service, (await run(service, QUERY(n), workgroup)).id);
      await second.storing;
      assert.ok(second.cold());
      const lines2 = await batch(service, second.id);
      assert.match(lines2, /"4999#"/);
      assert.strictEqual(lines2.trimEnd().split('\n').length, 5002);
    }
  });
});

test('a result whose read back from the store fails part-way is an error on every route, and whole when read again', async () => {
  await withService(async (service) => {
    const SQL = "SELECT i, 'v' || i AS s FROM range(150000) t(i)";
    const routes = {
      pages: async (id) => [await page(service, id), await page(service, id, { NextToken: 'tok-140000' })].join(''),
      lines: (id) => batch(service, id, 200000),
      arrow: async (id) => (await arrow(service, id)).toString('base64'),
    };
    // The store's reads of a result fail once, after a few chunks, as a disk that failed would.
    const read = service.store.stream.bind(service.store);
    let failing = null;
    service.store.stream = (id, reader) => read(id, (next) => {
      const fails = id === failing;
      if (fails) failing = null;
      let given = 0;
      return reader(async () => {
        if (fails && given++ === 3) throw new Error('Input/output error');
        return next();
      });
    });
    for (const [route, readRoute] of Object.entries(routes)) {
      const whole = await readRoute((await run(service, SQL)).id);
      // A result that leaves memory before any read: enough others are read after it.
      const e = await run(service, SQL);
      for (let n = 0; n < 6; n++) await page(service, (await run(service, QUERY(n))).id);
      await e.storing;
      assert.ok(e.cold(), `${route}: the result is still in memory`);
      failing = e.id;
      let got = null;
      try {
        got = await readRoute(e.id);
      } catch (err) {
        assert.match(String(err.message), /could not be read back from the result store: Input\/output error/, route);
      }
      assert.strictEqual(failing, null, `${route}: the result was not read back`);
      assert.strictEqual(got, null, `${route}: the failed read back came as a whole answer`);
      assert.strictEqual(await readRoute(e.id), whole, `${route}: read again`);
    }
  });
});

test('a reset forgets every execution and its files, and their ids are unknown afterwards', async () => {
  await withService(async (service, stateDir) => {
    const e = await run(service, QUERY(1));
    await page(service, e.id);
    await arrow(service, e.id);
    assert.deepStrictEqual(fs.readdirSync(path.join(stateDir, 'result-rows')), [e.id]);
    service.reset();
    assert.strictEqual(service.executions.size, 0);
    for (const call of [() => service.getQueryExecution({ QueryExecutionId: e.id }),
      () => service.getQueryResults({ QueryExecutionId: e.id }), () => arrow(service, e.id)]) {
      await assert.rejects(async () => call(), { status: 400, type: 'InvalidRequestException',
        message: `QueryExecution ${e.id} was not found` });
    }
    // Files go once nothing writes them.
    await service.store.queue;
    assert.deepStrictEqual(fs.readdirSync(path.join(stateDir, 'result-rows')), []);
    assert.deepStrictEqual(fs.readdirSync(path.join(stateDir, 'result-streams')), []);
    // The service goes on as before.
    assert.match(await page(service, (await run(service, QUERY(2))).id), /row-0-2/);
  });
});

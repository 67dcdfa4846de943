'use strict';
// The query service's result pages, newline-delimited JSON batches, row texts and CSV objects, checked
// byte for byte against the JSON (and CSV) written here for DuckDB's own texts of the same values, read
// from a DuckDB of the test's own: awkward values in both work groups, a result of several rendered
// pieces read across their edges, and a time zone set for the whole engine.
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
const { resultObject } = require(path.join(TOOL, 'lib', 'bucket_results.js'));
const { DuckDBInstance } = require(path.join(TOOL, 'node_modules', '@duckdb', 'node-api'));

const STRINGS = `SELECT * FROM (VALUES
 (1, NULL::VARCHAR, 'plain', '"quoted" \\ back\\\\slash', chr(0) || 'nul' || chr(0),
  chr(1) || chr(8) || chr(9) || chr(10) || chr(12) || chr(13) || chr(27) || chr(31) || chr(127),
  'é 日本 😀 ' || chr(8232) || chr(8233) || chr(65279)),
 (2, '', '', '', '', '', ''),
 (3, 'x', NULL, NULL, NULL, NULL, NULL),
 (4, '</script>', '{"Data":[{"VarCharValue":"', '},{"VarCharValue":', ',' || chr(10), '\\u0000',
  chr(128) || chr(2047) || chr(65535) || chr(1114111))) t(id, a, b, c, d, e, f)`;
const NUMBERS = `SELECT 170141183460469231731687303715884105727::HUGEINT h, (-170141183460469231731687303715884105727)::HUGEINT hn,
 18446744073709551615::UBIGINT ub, (-0.0)::DOUBLE nz, 'NaN'::DOUBLE nan, '-inf'::DOUBLE ninf, 1e308::DOUBLE big,
 5e-324::DOUBLE tiny, 0.1::FLOAT f, 12345678901234567890.1234567890::DECIMAL(38,10) d38, (-0.0001)::DECIMAL(18,4) dn,
 (-128)::TINYINT tt, 4294967295::UINTEGER ui, (-9223372036854775808)::BIGINT bn, true b1, NULL::BOOLEAN bnull,
 NULL::INTEGER inull`;
const TIMES = `SELECT DATE '0001-01-01' d1, DATE '-0044-03-15' dneg, 'infinity'::DATE dinf,
 TIMESTAMP '2024-02-29 23:59:59.999999' ts, TIMESTAMP_NS '2024-01-01 00:00:00.123456789' tns,
 TIMESTAMP_MS '2024-01-01 00:00:00.123' tms, TIMESTAMPTZ '2024-06-01 12:00:00+02' tz, TIME '23:59:59.5' tm,
 TIMETZ '12:00:00+05:30' ttz, INTERVAL '1 year 2 months 3 days 04:05:06.789' iv, NULL::TIMESTAMP tn,
 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::UUID u`;
const NESTED = `SELECT [1, NULL, 3] l, ['a"b', 'c\\d', NULL] ls, {'k': 'v"q', 'n': NULL} s, MAP {'a': 1, 'b"': 2} m,
 '\\x00\\xFF\\x0Aab"'::BLOB bl, ''::BLOB be, NULL::BLOB bn, 'ok'::ENUM('sad', 'ok') en, '10101'::BIT bt,
 [[1, 2], [3]] ll`;
// More rows than one rendered piece holds, awkward texts among them.
const MANY = (n) => `SELECT i::BIGINT AS id,
 CASE WHEN i % 11 = 0 THEN NULL WHEN i % 13 = 0 THEN 'q"' || chr(0) || '\\' || chr(10) || i ELSE 'text-' || i END AS txt,
 i / 7.0::DOUBLE AS f64, CASE WHEN i % 5 = 0 THEN NULL ELSE TIMESTAMP '2024-01-01' + to_seconds(i) END AS ts,
 ('\\x0' || (i % 10)::VARCHAR || 'ab')::BLOB AS b FROM range(${n}) t(i)`;
const MANY_ROWS = 200000;

// DuckDB's own texts of a query's values, from a DuckDB of the test's own (null for NULL); engine 3
// writes BLOBs as lower-case hexadecimal pairs separated by spaces.
async function referenceTexts(sql, engine, settings = []) {
  const instance = await DuckDBInstance.create(':memory:');
  const conn = await instance.connect();
  try {
    for (const statement of settings) await conn.run(statement);
    const typed = await conn.run(`SELECT * FROM (${sql}) LIMIT 0`);
    const blobs = [];
    for (let i = 0; i < typed.columnCount; i++) blobs.push(typed.columnType(i).toString() === 'BLOB');
    const select = blobs.map((blob, i) => (engine === 'v3' && blob ? `hex(#${i + 1})` : `CAST(#${i + 1} AS VARCHAR)`));
    const reader = await conn.runAndReadAll(`SELECT ${select.join(', ')} FROM (${sql})`);
    return reader.getRows().map((row) => row.map((v, i) => {
      if (v === null) return null;
      return engine === 'v3' && blobs[i] ? String(v).toLowerCase().replace(/(..)(?!$)/g, '$1 ') : String(v);
    }));
  } finally {
    conn.closeSync();
  }
}

// A text as a JSON string as the service writes it: JSON.stringify's escapes, but upper-case hexadecimal
// digits in the \u00XX escapes of control characters.
function jsonText(text) {
  // Escapes are matched pair by pair, so an escaped backslash followed by "u00.." stays as it is.
  return JSON.stringify(text).replace(/\\(u00[0-9a-f]{2}|.)/g,
    (escape, body) => (body.length === 5 ? `\\u${body.slice(1).toUpperCase()}` : escape));
}

function rowJson(cells, form) {
  const [row, cell] = form === 'page' ? ['Data', 'VarCharValue'] : ['data', 'varCharValue'];
  return `{"${row}":[${cells.map((v) => (v === null ? '{}' : `{"${cell}":${jsonText(v)}}`)).join(',')}]}`;
}

// A response that keeps what the service writes.
function collector() {
  return {
    parts: [], destroyed: false, writeHead() {}, on() {}, once(event, f) { if (event === 'drain') f(); },
    write(b) { this.parts.push(Buffer.from(b)); return true; },
    end(b) { if (b) this.parts.push(Buffer.from(b)); },
    bytes() { return Buffer.concat(this.parts); },
  };
}

class Service {
  static async start(options = {}) {
    const self = new Service();
    self.stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-rendered-'));
    self.service = new OmbrelService({ keys: {}, region: 'us-east-1', workgroups: { primary: 'duckdb', v3: 'v3' },
      stateDir: self.stateDir, ...options });
    await self.service.start();
    return self;
  }

  // The service stopped first: nothing writes into its folder afterwards.
  async stop() {
    try {
      await this.service.stop();
    } finally {
      fs.rmSync(this.stateDir, { recursive: true, force: true });
    }
  }

  async run(sql, workgroup) {
    const { QueryExecutionId: id } = await this.service.startQuery({ QueryString: sql, WorkGroup: workgroup });
    return this.service.finishedExecution(id);
  }

  // The rows a reader gets, header row first when the work group sends one, as the texts of each cell.
  static expectedRows(e, texts) {
    return e.hasHeaderRow() ? [e.columns.map((c) => c.name), ...texts] : texts;
  }

  // Every page from `token` on at `max` rows each, checked against the rows expected.
  async checkPages(e, rows, max, from = 0) {
    const info = JSON.stringify({ ColumnInfo: e.columnInfo() });
    let offset = from;
    let pages = 0;
    do {
      const input = { QueryExecutionId: e.id, MaxResults: max };
      if (offset > 0) input.NextToken = `tok-${offset}`;
      const page = (await this.service.getQueryResults(input)).text;
      const end = Math.min(rows.length, offset + max);
      const next = end < rows.length ? `,"NextToken":"tok-${end}"` : '';
      const expected = `{"UpdateCount":0,"ResultSet":{"Rows":[${rows.slice(offset, end).map((r) => rowJson(r, 'page')).join(',\n')}],` +
        `"ResultSetMetadata":${info}}${next}}`;
      assert.ok(page.equals(Buffer.from(expected)), `page at ${offset} of ${max} rows:\n${page}\nexpected:\n${expected}`);
      offset = end;
      pages++;
    } while (offset < rows.length);
    return pages;
  }

  // Every batch from `from` on at `max` rows each, checked against the rows expected.
  async checkBatches(e, rows, max, from = 0) {
    const head = JSON.stringify({ columnInfo: e.columnInfo() }) + '\n';
    let offset = from;
    do {
      const params = new URLSearchParams({ QueryExecutionId: e.id, MaxResults: String(max) });
      if (offset > 0) params.set('NextToken', `tok-${offset}`);
      const out = collector();
      await this.service.stream(out, params);
      const end = Math.min(rows.length, offset + max);
      const expected = head + rows.slice(offset, end).map((r) => rowJson(r, 'line') + '\n').join('') +
        (end < rows.length ? `tok-${end}\n` : '');
      assert.ok(out.bytes().equals(Buffer.from(expected)), `batch at ${offset} of ${max} rows:\n${out.bytes()}\nexpected:\n${expected}`);
      offset = end;
    } while (offset < rows.length);
  }
}

// A result object's CSV: the names, then the values, each non-null one double-quoted with its quotes
// doubled.
function expectedCsv(e, texts) {
  const quote = (v) => `"${v.replaceAll('"', '""')}"`;
  return e.columns.map((c) => quote(c.name)).join(',') + '\n' +
    texts.map((r) => r.map((v) => (v === null ? '' : quote(v))).join(',') + '\n').join('');
}

test('awkward values reach pages, batches, row texts and CSV objects as the JSON of DuckDB\'s own texts', async () => {
  const s = await Service.start();
  try {
    for (const [name, sql] of [['strings', STRINGS], ['numbers', NUMBERS], ['times', TIMES], ['nested', NESTED],
      ['none', 'SELECT 1 AS x WHERE false']]) {
      for (const workgroup of ['primary', 'v3']) {
        const engine = workgroup === 'v3' ? 'v3' : 'duckdb';
        const texts = await referenceTexts(sql, engine);
        const e = await s.run(sql, workgroup);
        assert.strictEqual(e.rowCount, texts.length, name);
        const rows = Service.expectedRows(e, texts);
        // Each work group's own form and the other one, in one page or batch and in small ones.
        for (const max of [1000, 3]) await s.checkPages(e, rows, max);
        for (const max of [10000, 2]) await s.checkBatches(e, rows, max);
        for (let i = 0; i < texts.length; i++) assert.deepStrictEqual(e.texts.row(i), texts[i], `${name} row ${i}`);
        assert.strictEqual((await resultObject(e, s.service.instance, s.service.store)).toString(), expectedCsv(e, texts), `${name} CSV`);
      }
    }
  } finally {
    await s.stop();
  }
});

test('a result of several rendered pieces is read whole, across the pieces and again', async () => {
  const s = await Service.start();
  try {
    for (const workgroup of ['primary', 'v3']) {
      const engine = workgroup === 'v3' ? 'v3' : 'duckdb';
      const sql = MANY(MANY_ROWS);
      const texts = await referenceTexts(sql, engine);
      const e = await s.run(sql, workgroup);
      const rows = Service.expectedRows(e, texts);
      if (workgroup === 'primary') {
        assert.strictEqual(await s.checkPages(e, rows, 1000), Math.ceil(rows.length / 1000));
        await s.checkBatches(e, rows, 70000);
      } else {
        await s.checkBatches(e, rows, 70000);
        await s.checkBatches(e, rows, 4097, 130000);
      }
      // Pages and batches starting and ending at and beside the pieces' edges (65,536 rows each), read
      // after the whole result was.
      for (const offset of [0, 65535, 65536, 65537, 131071, 131072, 131073, rows.length - 1]) {
        for (const max of [1, 999]) {
          const params = new URLSearchParams({ QueryExecutionId: e.id, MaxResults: String(max) });
          if (offset > 0) params.set('NextToken', `tok-${offset}`);
          const out = collector();
          await s.service.stream(out, params);
          const end = Math.min(rows.length, offset + max);
          const lines = out.bytes().toString().split('\n');
          assert.deepStrictEqual(lines.slice(1, 1 + end - offset), rows.slice(offset, end).map((r) => rowJson(r, 'line')),
            `batch of ${max} at ${offset}`);
          const page = (await s.service.getQueryResults({ QueryExecutionId: e.id, MaxResults: max,
            ...(offset > 0 ? { NextToken: `tok-${offset}` } : {}) })).text.toString();
          assert.deepStrictEqual(JSON.parse(page).ResultSet.Rows, rows.slice(offset, end).map((r) => JSON.parse(rowJson(r, 'page'))),
            `page of ${max} at ${offset}`);
        }
      }
      for (let i = 0; i < texts.length; i += 997) assert.deepStrictEqual(e.texts.row(i), texts[i], `row ${i}`);
      // Read in order, as the Arrow stream reads them.
      for (let i = 131000; i < 132000; i++) assert.deepStrictEqual(e.texts.row(i), texts[i], `row ${i}`);
    }
  } finally {
    await s.stop();
  }
});

test('times with a time zone are written in the zone set for the whole engine', async () => {
  const s = await Service.start();
  try {
    const sql = "SELECT TIMESTAMPTZ '2024-06-01 12:00:00+02' AS tz, TIMETZ '12:00:00+05:30' AS ttz, " +
      "[TIMESTAMPTZ '2024-01-01 00:00:00+00'] AS tzs";
    for (const zone of ['Asia/Kathmandu', 'America/St_Johns']) {
      await s.run(`SET GLOBAL TimeZone = '${zone}'`, 'primary');
      for (const workgroup of ['primary', 'v3']) {
        const texts = await referenceTexts(sql, workgroup === 'v3' ? 'v3' : 'duckdb', [`SET TimeZone = '${zone}'`]);
        const e = await s.run(sql, workgroup);
        await s.checkPages(e, Service.expectedRows(e, texts), 1000);
        await s.checkBatches(e, Service.expectedRows(e, texts), 1000);
      }
    }
  } finally {
    await s.stop();
  }
});

// The whole Arrow stream of an execution as the service writes it, without HTTP.
async function arrowBytes(s, e) {
  const parts = [];
  const sink = { on() {}, once() {}, writeHead() {}, write(b) { parts.push(Buffer.from(b)); return true; }, end() {} };
  await s.service.resultStream.writeWhole(e, sink);
  return Buffer.concat(parts);
}

// Rendered row files of an execution under the state folder.
function renderedFiles(s, e) {
  return fs.readdirSync(path.join(s.stateDir, 'result-rows')).filter((f) => f.startsWith(e.id));
}

test('each route makes only what it reads: an Arrow read makes no texts, and texts made later change no route', async () => {
  const A = require(path.join(TOOL, 'node_modules', 'apache-arrow'));
  const s = await Service.start();
  try {
    const sql = MANY(70000);
    for (const workgroup of ['primary', 'v3']) {
      const texts = await referenceTexts(sql, workgroup === 'v3' ? 'v3' : 'duckdb');
      // Arrow first: no texts are made for it (engine 3, read as text, starts its first rows when the
      // query succeeds), and reading it again gives the same bytes.
      const first = await s.run(sql, workgroup);
      const arrow = await arrowBytes(s, first);
      if (workgroup === 'primary') {
        assert.strictEqual(first.texts, null);
        assert.deepStrictEqual(renderedFiles(s, first), []);
      }
      const rows = Service.expectedRows(first, texts);
      await s.checkBatches(first, rows, 70001);
      await s.checkPages(first, rows, 1000, rows.length - 2500);
      assert.ok((await arrowBytes(s, first)).equals(arrow), 'Arrow re-read after the texts were made');
      // Texts first, then Arrow: the same stream as the execution read the other way round.
      const second = await s.run(sql, workgroup);
      await s.checkPages(second, Service.expectedRows(second, texts), 1000, 60000);
      // Another execution's stream may differ in bytes that no value reads (under a NULL), not in data.
      const table = A.tableFromIPC(arrow);
      assert.deepStrictEqual(A.tableFromIPC(await arrowBytes(s, second)).toArray().map((r) => r.toJSON()),
        table.toArray().map((r) => r.toJSON()), 'Arrow after pages');
      assert.strictEqual(table.numRows, texts.length);
      assert.strictEqual(String(table.getChild('txt').get(69999)), texts[69999][1]);
    }
  } finally {
    await s.stop();
  }
});

test('a non-deterministic result is one result, the same on every route and every re-read', async () => {
  const A = require(path.join(TOOL, 'node_modules', 'apache-arrow'));
  const s = await Service.start();
  try {
    const e = await s.run('SELECT (random() * 1e15)::BIGINT AS r, gen_random_uuid()::VARCHAR AS u FROM range(5000)',
      'primary');
    const table = A.tableFromIPC(await arrowBytes(s, e));
    const fromArrow = [];
    for (let i = 0; i < table.numRows; i++) fromArrow.push([String(table.getChild('r').get(i)), table.getChild('u').get(i)]);
    const rows = [['r', 'u'], ...fromArrow];
    await s.checkPages(e, rows, 1000);
    await s.checkBatches(e, rows, 3000);
    await s.checkPages(e, rows, 777);
    assert.ok(A.tableFromIPC(await arrowBytes(s, e)).getChild('r').toArray().every((v, i) => String(v) === fromArrow[i][0]));
  } finally {
    await s.stop();
  }
});

test('a query failing part-way is reported as failed, never as a cut-off result', async () => {
  const s = await Service.start();
  try {
    const sql = "SELECT (CASE WHEN i < 300000 THEN i::VARCHAR ELSE 'bad-' || i END)::INTEGER AS v FROM range(400000) t(i)";
    const { QueryExecutionId: id } = await s.service.startQuery({ QueryString: sql, WorkGroup: 'primary' });
    await assert.rejects(s.service.finishedExecution(id), /Current state: FAILED/);
    const status = s.service.getQueryExecution({ QueryExecutionId: id }).QueryExecution.Status;
    assert.strictEqual(status.State, 'FAILED');
    assert.match(status.StateChangeReason, /Conversion Error/);
    for (const read of [() => s.service.getQueryResults({ QueryExecutionId: id }),
      () => s.service.stream(collector(), new URLSearchParams({ QueryExecutionId: id })),
      () => s.service.resultStream.handle({ headers: {} }, collector(), `/query-executions/${id}/result-stream`)]) {
      await assert.rejects(read(), /Current state: FAILED/);
    }
  } finally {
    await s.stop();
  }
});

test('duplicate and expression column names reach every route as DuckDB names them', async () => {
  const A = require(path.join(TOOL, 'node_modules', 'apache-arrow'));
  const s = await Service.start();
  try {
    const sql = "SELECT 1 AS a, 2 AS a, 1 + 1, 'x', i FROM range(3) t(i)";
    const reference = await DuckDBInstance.create(':memory:');
    const conn = await reference.connect();
    const result = await conn.run(sql);
    const names = Array.from({ length: result.columnCount }, (_, i) => result.columnName(i));
    conn.closeSync();
    for (const workgroup of ['primary', 'v3']) {
      const e = await s.run(sql, workgroup);
      assert.deepStrictEqual(e.columnInfo().map((c) => c.Name), names);
      const texts = await referenceTexts(sql, workgroup === 'v3' ? 'v3' : 'duckdb');
      await s.checkPages(e, Service.expectedRows(e, texts), 1000);
      await s.checkBatches(e, Service.expectedRows(e, texts), 1000);
      assert.deepStrictEqual(A.tableFromIPC(await arrowBytes(s, e)).schema.fields.map((f) => f.name), names);
    }
  } finally {
    await s.stop();
  }
});

test('texts made after the engine\'s time zone changed are those of the zone the result was made in', async () => {
  const s = await Service.start();
  try {
    const sql = "SELECT TIMESTAMPTZ '2024-06-01 12:00:00+02' + to_seconds(i) AS tz FROM range(70000) t(i)";
    await s.run("SET GLOBAL TimeZone = 'Asia/Kathmandu'", 'primary');
    const texts = await referenceTexts(sql, 'duckdb', ["SET TimeZone = 'Asia/Kathmandu'"]);
    const e = await s.run(sql, 'primary');
    await s.run("SET GLOBAL TimeZone = 'America/St_Johns'", 'primary');
    // The first read, and one of the second rendered piece, both after the change.
    await s.checkPages(e, Service.expectedRows(e, texts), 1000, 0);
    await s.checkPages(e, Service.expectedRows(e, texts), 1000, 66000);
  } finally {
    await s.stop();
  }
});

// Every type the Arrow stream carries, NULLs of each among them, over more rows than a DuckDB chunk.
const ARROW_TYPES = `SELECT (i % 128)::TINYINT AS i8, (i * 7)::SMALLINT AS i16, (i * 1000)::INTEGER AS i32,
 (i * 1000000007)::BIGINT AS i64, (i % 256)::UTINYINT AS u8, i::USMALLINT AS u16, (i * 100000)::UINTEGER AS u32,
 (18446744073709551615 - i)::UBIGINT AS u64, (i / 3)::FLOAT AS f32, (i / 7.0)::DOUBLE AS f64,
 (i / 10.0)::DECIMAL(4,1) AS d4, (-i / 100.0)::DECIMAL(9,2) AS d9, (i / 10000.0 - 0.5)::DECIMAL(18,4) AS d18,
 (i * 12345678901234567.123)::DECIMAL(38,10) AS d38, DATE '1960-01-01' + i::INTEGER AS day,
 TIMESTAMP '1969-12-31 23:59:59' + to_microseconds(i * 1001) AS ts, i % 3 = 0 AS flag,
 CASE WHEN i % 4 = 0 THEN 'short' WHEN i % 4 = 1 THEN 'é 日本 😀 longer than twelve bytes ' || i ELSE 'x' || i END AS txt,
 ('\\x00\\xFF' || repeat('b', i % 20))::BLOB AS bl, INTERVAL (i) SECOND AS iv, TIME '00:00:00' + INTERVAL (i) SECOND AS tm,
 TIMESTAMPTZ '2024-01-01 00:00:00+00' + INTERVAL (i) MINUTE AS tz, [i, NULL] AS list
 FROM range(3000) t(i)`;

// Each column's values and validity as plain data, for comparing two decoded streams.
function decoded(A, bytes) {
  const table = A.tableFromIPC(bytes);
  const plain = (v) => (typeof v === 'bigint' ? `${v}n` : ArrayBuffer.isView(v) ? Array.from(v) : v && v.toJSON ? v.toJSON() : v);
  return table.schema.fields.map((f) => {
    const column = table.getChild(f.name);
    const values = [];
    for (let i = 0; i < table.numRows; i++) values.push(column.isValid(i) ? plain(column.get(i)) : null);
    return { field: `${f.name} ${f.type} ${JSON.stringify([...f.metadata])}`, values };
  });
}

// Writes the Arrow stream of `e` at `batchRows` rows a batch with the columns copied from DuckDB's
// memory and with the per-value builders, and checks that both decode alike in batches of that size.
async function checkCopiedColumns(A, ResultStream, s, e, batchRows, label) {
  const options = { stateDir: s.stateDir, batchRows, invalidRequest: (m) => new Error(m) };
  const raw = new ResultStream(s.service, options);
  const perValue = new ResultStream(s.service, { ...options, perValue: true });
  const write = async (stream) => {
    const parts = [];
    await stream.writeWhole(e, { on() {}, once() {}, writeHead() {}, write(b) { parts.push(Buffer.from(b)); return true; }, end() {} });
    return Buffer.concat(parts);
  };
  const [mine, reference] = [await write(raw), await write(perValue)];
  assert.deepStrictEqual(decoded(A, mine), decoded(A, reference), `${label} at ${batchRows} rows a batch`);
  let count = 0;
  for (const batch of A.RecordBatchReader.from(mine)) {
    assert.ok(batch.numRows <= batchRows);
    count++;
  }
  assert.strictEqual(count, Math.ceil(e.rowCount / batchRows));
}

test('Arrow columns copied from DuckDB\'s memory decode as the per-value builders write them, at any batch size', async () => {
  const A = require(path.join(TOOL, 'node_modules', 'apache-arrow'));
  const { ResultStream } = require(path.join(TOOL, 'lib', 'result_stream.js'));
  const s = await Service.start();
  try {
    const nulls = ARROW_TYPES.replace(/ FROM range\(3000\) t\(i\)$/, ' FROM range(3000) t(i)')
      .replace(/^SELECT /, 'SELECT * FROM (SELECT ') + ') UNION ALL SELECT ' + Array(23).fill('NULL').join(', ');
    for (const sql of [ARROW_TYPES, `SELECT * FROM (${nulls}) ORDER BY i32 NULLS FIRST`,
      `SELECT * REPLACE (CASE WHEN i8 % 5 = 0 THEN NULL ELSE txt END AS txt, CASE WHEN i8 % 3 = 0 THEN NULL ELSE bl END AS bl) FROM (${ARROW_TYPES})`,
      STRINGS, NUMBERS, TIMES, NESTED]) {
      const e = await s.run(sql, 'primary');
      for (const batchRows of [65536, 3000, 2048, 60, 1]) {
        if (batchRows === 1 && e.rowCount > 3000) continue;
        await checkCopiedColumns(A, ResultStream, s, e, batchRows, sql.slice(0, 40));
      }
    }
  } finally {
    await s.stop();
  }
});

test('copied Arrow columns outgrow their first buffers and fill later batches without losing rows', async () => {
  const A = require(path.join(TOOL, 'node_modules', 'apache-arrow'));
  const { ResultStream } = require(path.join(TOOL, 'lib', 'result_stream.js'));
  const s = await Service.start();
  try {
    // Some 20 chunks with NULLs in every kind of copied column, and texts that outgrow the first
    // bytes a column keeps for them (long ones grow with the row number).
    const sql = `SELECT CASE WHEN i % 11 = 0 THEN NULL ELSE i * 3 END::BIGINT AS i64,
 CASE WHEN i % 13 = 0 THEN NULL ELSE (i % 30000)::SMALLINT END AS i16,
 CASE WHEN i % 5 = 0 THEN NULL ELSE (i % 9000 / 10.0)::DECIMAL(4,1) END AS d4,
 CASE WHEN i % 6 = 0 THEN NULL ELSE (-i / 100.0)::DECIMAL(9,2) END AS d9,
 CASE WHEN i % 7 = 0 THEN NULL ELSE (i / 10000.0)::DECIMAL(18,4) END AS d18,
 CASE WHEN i % 3 = 0 THEN NULL ELSE i % 2 = 0 END AS flag,
 CASE WHEN i % 9 = 0 THEN NULL WHEN i % 4 = 0 THEN 'é' ELSE repeat('x', i % 40) || i END AS txt,
 CASE WHEN i % 8 = 0 THEN NULL ELSE repeat('\\xAB', i % 30)::BLOB END AS bl
 FROM range(40000) t(i)`;
    const e = await s.run(sql, 'primary');
    assert.strictEqual(e.rowCount, 40000);
    // One batch grown from its first buffers; whole batches then a short last one; batches that end
    // inside a chunk.
    for (const batchRows of [65536, 15000, 3001]) await checkCopiedColumns(A, ResultStream, s, e, batchRows, 'growing columns');
  } finally {
    await s.stop();
  }
});

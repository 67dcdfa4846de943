'use strict';
// Texts holding the bytes that CSV writers treat specially (their comment byte "#", quotes, delimiters,
// line ends, NUL, and the control bytes the emulator's own renderer chooses) reach every route as
// valid JSON (pages, newline-delimited JSON batches), as Arrow values and as CSV objects, unchanged:
// alone, at either end and inside a text, in VARCHAR and BLOB columns, for both work groups.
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
const A = require(path.join(TOOL, 'node_modules', 'apache-arrow'));

// Code points that some CSV writer quotes, escapes, skips or ends a value on.
const SPECIAL = [0x23, 0x22, 0x27, 0x2c, 0x3b, 0x7c, 0x09, 0x0a, 0x0d, 0x00, 0x01, 0x02, 0x03, 0x1e, 0x1f, 0x5c,
  0x20, 0x3d, 0x2b, 0x2d, 0x40, 0x7f];
// Each as a text alone, first, last, inside and doubled; and the cases from the field.
const TEXTS = ['C#', 'a#b', '#', '##', '', 'plain'];
for (const c of SPECIAL) {
  const ch = String.fromCharCode(c);
  TEXTS.push(ch, ch + 'x', 'x' + ch, 'x' + ch + 'y', ch + ch);
}
const chrs = (text) => (text === '' ? "''" : [...text].map((ch) => `chr(${ch.codePointAt(0)})`).join(' || '));
// A row per text: the text, the same bytes as a BLOB, and a NULL beside them.
const SQL = 'SELECT * FROM (VALUES ' + TEXTS.map((t, i) =>
  `(${i}, ${chrs(t)}, encode(${chrs(t)}), NULL::VARCHAR)`).join(', ') + ') v(id, t, b, n) ORDER BY id';

// DuckDB's text of a BLOB: printable bytes as themselves, the others, backslash and quotes as \xHH.
const blobText = (bytes) => [...bytes].map((b) => (b >= 0x20 && b < 0x7f && b !== 0x5c && b !== 0x22 && b !== 0x27 ? String.fromCharCode(b)
  : `\\x${b.toString(16).toUpperCase().padStart(2, '0')}`)).join('');
// Engine 3's text of a varbinary: lower-case hexadecimal pairs separated by spaces.
const hexText = (bytes) => [...bytes].map((b) => b.toString(16).padStart(2, '0')).join(' ');
function expectedRows(engine) {
  return TEXTS.map((t, i) => {
    const bytes = Buffer.from(t, 'latin1');
    return [String(i), t, engine === 'v3' ? hexText(bytes) : blobText(bytes), null];
  });
}

function collector() {
  return {
    parts: [], destroyed: false, writeHead() {}, on() {}, once(event, f) { if (event === 'drain') f(); },
    write(b) { this.parts.push(Buffer.from(b)); return true; },
    end(b) { if (b) this.parts.push(Buffer.from(b)); },
    bytes() { return Buffer.concat(this.parts); },
  };
}

const cellsOf = (cells, key) => cells.map((c) => (key in c ? c[key] : null));

async function withService(options, body) {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-special-'));
  const service = new OmbrelService({ keys: {}, region: 'us-east-1', workgroups: { primary: 'duckdb', v3: 'v3' },
    stateDir, ...options });
  await service.start();
  try {
    await body(service);
  } finally {
    try {
      await service.stop();
    } finally {
      fs.rmSync(stateDir, { recursive: true, force: true });
    }
  }
}

async function run(service, sql, workgroup) {
  const { QueryExecutionId: id } = await service.startQuery({ QueryString: sql, WorkGroup: workgroup });
  return service.finishedExecution(id);
}

test('texts with the bytes CSV writers treat specially are valid JSON and unchanged on every route', async () => {
  await withService({}, async (service) => {
    for (const workgroup of ['primary', 'v3']) {
      const engine = workgroup === 'v3' ? 'v3' : 'duckdb';
      const expected = expectedRows(engine);
      const header = ['id', 't', 'b', 'n'];
      // Each route read first on an execution of its own, so that each renders the texts itself.
      const routes = {
        pages: async (e) => {
          const rows = [];
          let token;
          do {
            const input = { QueryExecutionId: e.id, MaxResults: 7, ...(token ? { NextToken: token } : {}) };
            const text = (await service.getQueryResults(input)).text.toString();
            let page;
            assert.doesNotThrow(() => { page = JSON.parse(text); }, `${workgroup} page: ${text}`);
            rows.push(...page.ResultSet.Rows.map((r) => cellsOf(r.Data, 'VarCharValue')));
            token = page.NextToken;
          } while (token);
          return rows;
        },
        stream: async (e) => {
          const rows = [];
          let token;
          do {
            const params = new URLSearchParams({ QueryExecutionId: e.id, MaxResults: '9' });
            if (token) params.set('NextToken', token);
            const out = collector();
            await service.stream(out, params);
            const lines = out.bytes().toString().split('\n');
            assert.strictEqual(lines.pop(), '');
            token = /^tok-\d+$/.test(lines[lines.length - 1]) ? lines.pop() : undefined;
            for (const line of lines.slice(1)) {
              let row;
              assert.doesNotThrow(() => { row = JSON.parse(line); }, `${workgroup} line: ${line}`);
              rows.push(cellsOf(row.data, 'varCharValue'));
            }
          } while (token);
          return rows;
        },
        arrow: async (e) => {
          const parts = [];
          const sink = { on() {}, once() {}, writeHead() {}, write(b) { parts.push(Buffer.from(b)); return true; }, end() {} };
          await service.resultStream.writeWhole(e, sink);
          const table = A.tableFromIPC(Buffer.concat(parts));
          const rows = [header];
          for (let i = 0; i < table.numRows; i++) {
            const bytes = Buffer.from(table.getChild('b').get(i));
            rows.push([String(table.getChild('id').get(i)), table.getChild('t').get(i),
              engine === 'v3' ? hexText(bytes) : blobText(bytes), table.getChild('n').get(i)]);
          }
          return rows;
        },
        csv: async (e) => parseCsv((await resultObject(e, service.instance, service.store)).toString('latin1')),
      };
      for (const [route, read] of Object.entries(routes)) {
        const e = await run(service, SQL, workgroup);
        const rows = await read(e);
        const want = [header, ...expected];
        assert.strictEqual(rows.length, want.length, `${workgroup} ${route}`);
        for (let i = 0; i < want.length; i++) {
          const got = route === 'csv' ? rows[i].map((v) => (v === null ? null : Buffer.from(v, 'latin1').toString())) : rows[i];
          assert.deepStrictEqual(got, want[i], `${workgroup} ${route} row ${i}`);
        }
      }
    }
  });
});

// A result object's CSV: values double-quoted with quotes doubled, NULL empty.
function parseCsv(text) {
  const rows = [];
  let row = [];
  let i = 0;
  while (i < text.length) {
    if (text[i] === '"') {
      let v = '';
      i++;
      for (;;) {
        if (text[i] === '"' && text[i + 1] === '"') { v += '"'; i += 2; } else if (text[i] === '"') { i++; break; } else v += text[i++];
      }
      row.push(v);
    } else {
      row.push(null);
    }
    if (text[i] === ',') { i++; continue; }
    assert.strictEqual(text[i], '\n', `CSV at ${i}`);
    i++;
    rows.push(row);
    row = [];
  }
  return rows;
}

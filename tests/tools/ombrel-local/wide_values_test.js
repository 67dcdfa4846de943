'use strict';
// Results of wide values (large binary cells) are rendered in pieces of bounded size and streamed as
// each piece is ready: a batch's first rows go out while later rows still render, no single write
// holds more than a piece, and the rows arrive whole, on both work groups.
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

const ROWS = 240;
const WIDTH = 200 * 1024;
// Row i's cell: WIDTH copies of the character 1 + i % 200, UTF-8 encoded (the rows checked below
// hold one byte each, control characters among them).
const SQL = `SELECT i, encode(repeat(chr(1 + (i % 200)::INTEGER), ${WIDTH})) AS b FROM range(${ROWS}) t(i)`;

test('wide binary cells stream piece by piece while the rest renders', async () => {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-wide-'));
  const service = new OmbrelService({ keys: {}, region: 'us-east-1', workgroups: { primary: 'duckdb', v3: 'v3' },
    stateDir });
  await service.start();
  try {
    for (const workgroup of ['v3', 'primary']) {
      const { QueryExecutionId: id } = await service.startQuery({ QueryString: SQL, WorkGroup: workgroup });
      const e = await service.finishedExecution(id);
      let unrenderedAtFirstWrite = null;
      let largest = 0;
      const parts = [];
      const res = {
        destroyed: false, writeHead() {}, on() {}, once(event, f) { if (event === 'drain') setImmediate(f); },
        write(b) {
          if (unrenderedAtFirstWrite === null && parts.length > 0) {
            unrenderedAtFirstWrite = e.texts.pieces.filter((p) => p.rows === null).length;
          }
          largest = Math.max(largest, b.length);
          parts.push(Buffer.from(b));
          return false;
        },
        end(b) { if (b) parts.push(Buffer.from(b)); },
      };
      await service.stream(res, new URLSearchParams({ QueryExecutionId: id, MaxResults: '10000' }));
      // The first rows went out while most of the result was still to render.
      assert.ok(e.texts.pieces.length > 4, `${workgroup}: ${e.texts.pieces.length} pieces`);
      assert.ok(unrenderedAtFirstWrite > 0, `${workgroup}: every piece was rendered before the first rows went out`);
      assert.ok(largest <= 40 << 20, `${workgroup}: a write of ${largest} bytes`);
      const lines = Buffer.concat(parts).toString().split('\n');
      assert.strictEqual(lines.pop(), '');
      assert.strictEqual(lines.length, 2 + ROWS, workgroup);
      for (const i of [0, 1, ROWS / 2, ROWS - 1]) {
        const [n, cell] = JSON.parse(lines[2 + i]).data.map((c) => c.varCharValue);
        assert.strictEqual(n, String(i));
        const hex = (1 + (i % 200)).toString(16).padStart(2, '0');
        const expected = workgroup === 'v3' ? Array(WIDTH).fill(hex).join(' ')
          : (1 + (i % 200) < 0x20 || 1 + (i % 200) >= 0x7f ? `\\x${hex.toUpperCase()}` : String.fromCharCode(1 + (i % 200)))
            .repeat(WIDTH);
        assert.ok(cell === expected, `${workgroup} row ${i}: ${cell.length} characters, ${expected.length} expected`);
      }
    }
  } finally {
    try {
      await service.stop();
    } finally {
      fs.rmSync(stateDir, { recursive: true, force: true });
    }
  }
});

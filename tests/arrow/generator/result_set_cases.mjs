// Writes the Arrow result streams that the statement tests fetch through the
// Arrow result set: written by the npm apache-arrow package, with the result
// field metadata the service sends.
//
//   rows.arrows     n INTEGER, s VARCHAR: 120 rows (n = i, s = "r" + i, s NULL
//                   when i % 7 = 3) in batches of 60, one empty batch between
//   count42.arrows  an INT64 field "Count" holding 42 (a write's update count)
//   count_neg.arrows the same holding -1
//   ddl.arrows      a schema without fields, then the end-of-stream marker
//
// Usage: node result_set_cases.mjs <output directory>
import * as A from 'apache-arrow';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const outDir = process.argv[2] ?? '../../lib/statement/fixtures';
mkdirSync(outDir, { recursive: true });

const meta = (details, precision, scale) => new Map([
  ['OMBREL:type_details', details], ['OMBREL:type_precision', String(precision)],
  ['OMBREL:type_scale', String(scale)]]);

function write(name, schema, batches) {
  const writer = new A.RecordBatchStreamWriter();
  writer.reset(undefined, schema);
  for (const batch of batches) writer.write(batch);
  writer.finish();
  writeFileSync(join(outDir, name), writer.toUint8Array(true));
}

function batchOf(schema, vectors, length) {
  return new A.RecordBatch(schema, A.makeData({ type: new A.Struct(schema.fields), length, nullCount: 0,
    children: vectors.map((v) => v.data[0]) }));
}

const rows = new A.Schema([
  new A.Field('n', new A.Int32(), true, meta('INTEGER', 10, 0)),
  new A.Field('s', new A.Utf8(), true, meta('VARCHAR', 2147483647, 0)),
]);
const rowBatch = (from, to) => {
  const n = [];
  const s = [];
  for (let i = from; i < to; i++) {
    n.push(i);
    s.push(i % 7 === 3 ? null : `r${i}`);
  }
  return batchOf(rows, [A.vectorFromArray(n, new A.Int32()), A.vectorFromArray(s, new A.Utf8())], to - from);
};
write('rows.arrows', rows, [rowBatch(0, 60), rowBatch(60, 60), rowBatch(60, 120)]);

const count = new A.Schema([new A.Field('Count', new A.Int64(), true)]);
write('count42.arrows', count, [batchOf(count, [A.vectorFromArray([42n], new A.Int64())], 1)]);
write('count_neg.arrows', count, [batchOf(count, [A.vectorFromArray([-1n], new A.Int64())], 1)]);
write('ddl.arrows', new A.Schema([]), []);

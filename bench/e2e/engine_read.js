'use strict';
// The engine's own read of the benchmark query: every value turned into its
// text, as the emulator does, timed from the query's start.
const path = require('path');
const { DuckDBInstance } = require(path.join(__dirname, '..', '..', 'tools', 'ombrel-local', 'node_modules',
  '@duckdb', 'node-api'));

async function main() {
  const instance = await DuckDBInstance.create(':memory:');
  const conn = await instance.connect();
  const start = process.hrtime.bigint();
  const result = await conn.run(process.argv[2]);
  let rows = 0;
  for (let c = 0; c < result.chunkCount; c++) {
    const chunk = result.getChunk(c);
    const columns = chunk.getColumns();
    for (let r = 0; r < chunk.rowCount; r++) {
      for (const col of columns) {
        const v = col[r];
        if (v !== null) String(v);
      }
      rows++;
    }
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  process.stdout.write(JSON.stringify({ rows, seconds }) + '\n');
}
main();

'use strict';
// Answers queries from DuckDB itself, for comparison with what the driver
// delivers: each query's column names and DuckDB types, and every value as
// DuckDB's own VARCHAR text (null for NULL), or the error DuckDB raised.
//
// Usage: node duckdb_oracle.js MODULE_DIR QUERIES.json
//   MODULE_DIR: a folder whose node_modules holds @duckdb/node-api
//   QUERIES.json: a list of SQL texts, run in order on one connection
// Prints one JSON list: {"columns": [[name, type]...], "rows": [[text...]...]} or {"error": message}.
const path = require('path');
const fs = require('fs');

const { DuckDBInstance } = require(path.resolve(process.argv[2], 'node_modules', '@duckdb', 'node-api'));

async function main() {
  const queries = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
  const instance = await DuckDBInstance.create(':memory:');
  const connection = await instance.connect();
  const out = [];
  for (const sql of queries) {
    try {
      const typed = await connection.run(sql);
      const columns = [];
      for (let i = 0; i < typed.columnCount; i++) columns.push([typed.columnName(i), typed.columnType(i).toString()]);
      let rows = [];
      if (columns.length > 0) {
        const text = await connection.runAndReadAll(`SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (${sql})`);
        rows = text.getRows().map((r) => r.map((v) => (v === null ? null : String(v))));
      }
      out.push({ columns, rows });
    } catch (e) {
      out.push({ error: String(e.message || e) });
    }
  }
  process.stdout.write(JSON.stringify(out));
}

main().catch((e) => {
  process.stderr.write(String(e.stack || e) + '\n');
  process.exit(2);
});

// Runs a SHOW TABLES statement in a real DuckDB holding a few tables, and
// prints the result's column names and then each row's first cell, one per
// line, as the query service would page them.
//
// Usage: NODE_PATH=<folder holding @duckdb/node-api> node show_tables_duckdb.js case.json
// case.json: {"setup": ["CREATE ...", ...], "sql": "SHOW TABLES FROM ..."}
// Exit status: 0 the statement ran, 1 it failed, 2 the check could not run.
'use strict';

const fs = require('fs');

let duckdb;
try {
  duckdb = require('@duckdb/node-api');
} catch (e) {
  console.error(`cannot load @duckdb/node-api (${e.message})`);
  process.exit(2);
}

async function main() {
  const c = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const instance = await duckdb.DuckDBInstance.create(':memory:');
  const connection = await instance.connect();
  for (const statement of c.setup) await connection.run(statement);
  try {
    const reader = await connection.runAndReadAll(c.sql);
    console.log(`COLUMNS\t${reader.columnNames().join(',')}`);
    for (const row of reader.getRows()) console.log(`ROW\t${row[0]}`);
    return 0;
  } catch (e) {
    console.log(`FAIL ${e.message.split('\n')[0]}`);
    return 1;
  }
}

main().then((code) => process.exit(code), (e) => {
  console.error(e);
  process.exit(2);
});

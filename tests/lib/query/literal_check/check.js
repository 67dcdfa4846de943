// Runs each parameter literal as SELECT <literal> in a real DuckDB and
// compares what DuckDB reads with the value the test bound.
//
// Usage: NODE_PATH=<folder holding @duckdb/node-api> node check.js cases.json
// cases.json: [{"literal": "...", "type": "DOUBLE", "kind": "number", "expect": "..."}]
//   kind "number": the value is the number `expect` (NaN, Infinity, -Infinity as text)
//   kind "text":   the value's text is `expect`
//   kind "hex":    hex(<literal>) is `expect`
//   kind "same":   <literal> = (<expect>) holds, `expect` being DuckDB SQL built from the bound fields
// Exit status: 0 all passed, 1 some failed, 2 the check could not run.
'use strict';

const fs = require('fs');

let duckdb;
try {
  duckdb = require('@duckdb/node-api');
} catch (e) {
  console.error(`cannot load @duckdb/node-api (${e.message})`);
  process.exit(2);
}

function sameNumber(value, expect) {
  if (typeof value === 'string') return value === expect;  // NaN and the infinities
  return Object.is(value, Number(expect));
}

async function one(connection, c) {
  const read = await connection.runAndReadAll(`SELECT ${c.literal} AS v, typeof(${c.literal}) AS t`);
  const [value, type] = read.getRowsJson()[0];
  if (type !== c.type) return `type ${type}, want ${c.type}`;
  switch (c.kind) {
    case 'number':
      return sameNumber(value, c.expect) ? null : `value ${JSON.stringify(value)}, want ${c.expect}`;
    case 'text':
      return String(value) === c.expect ? null : `value ${JSON.stringify(value)}, want ${JSON.stringify(c.expect)}`;
    case 'hex': {
      const hex = (await connection.runAndReadAll(`SELECT hex(${c.literal})`)).getRowsJson()[0][0];
      return hex === c.expect ? null : `bytes ${hex}, want ${c.expect}`;
    }
    case 'same': {
      const same = (await connection.runAndReadAll(`SELECT (${c.literal}) = (${c.expect})`)).getRowsJson()[0][0];
      return same === true ? null : `value ${JSON.stringify(value)} is not ${c.expect}`;
    }
    default:
      return `unknown kind ${c.kind}`;
  }
}

async function main() {
  const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const instance = await duckdb.DuckDBInstance.create(':memory:');
  const connection = await instance.connect();
  let failures = 0;
  for (const c of cases) {
    let problem;
    try {
      problem = await one(connection, c);
    } catch (e) {
      problem = `error: ${e.message.split('\n')[0]}`;
    }
    if (problem !== null) {
      failures++;
      console.log(`FAIL ${c.literal}\n  ${problem}`);
    }
  }
  console.log(`${cases.length - failures} of ${cases.length} literals read back as bound`);
  return failures === 0 ? 0 : 1;
}

main().then((code) => process.exit(code), (e) => {
  console.error(`check failed to run: ${e.stack || e}`);
  process.exit(2);
});

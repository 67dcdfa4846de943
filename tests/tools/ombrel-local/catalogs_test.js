'use strict';
// The catalogs the query service lists are the catalogs its SQL takes: the default catalog and one
// added with --catalog, named in every statement that takes a catalog, quoted or bare and in any
// letter case; and the schema listings hold the schemas users made and "default", no system one.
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
const { Catalogs } = require(path.join(TOOL, 'lib', 'catalogs.js'));
const { DuckDBInstance } = require(path.join(TOOL, 'node_modules', '@duckdb', 'node-api'));

async function withService(body) {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-catalogs-'));
  const service = new OmbrelService({ keys: {}, region: 'us-east-1', workgroups: { primary: 'duckdb', v3: 'v3' },
    catalogs: { extra: 'SKARVEL' }, stateDir });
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

// Runs a statement to its end: [state, error message or null, the result's rows as texts].
async function run(service, sql, context = undefined) {
  const { QueryExecutionId: id } = await service.startQuery({ QueryString: sql, QueryExecutionContext: context });
  const e = service.executions.get(id);
  await e.whenFinished();
  if (e.state !== 'SUCCEEDED' || e.columns.length === 0) return [e.state, e.error && e.error.ErrorMessage, []];
  const page = JSON.parse((await service.getQueryResults({ QueryExecutionId: id })).text.toString());
  return [e.state, null, page.ResultSet.Rows.slice(1).map((r) => r.Data.map((c) => (c.VarCharValue === undefined ? null : c.VarCharValue)))];
}

test('the listed catalog names qualify tables in every statement that takes a catalog', async () => {
  await withService(async (service) => {
    const listed = service.catalogs.listDataCatalogs({}).DataCatalogsSummary.map((c) => c.CatalogName);
    assert.deepStrictEqual(listed, ['NvxDataCatalog', 'extra']);
    for (const catalog of listed) {
      const spellings = [`"${catalog}"`, catalog, catalog.toUpperCase(), `"${catalog.toLowerCase()}"`];
      const table = `t_${catalog.toLowerCase()}`;
      assert.deepStrictEqual(await run(service, `CREATE TABLE ${spellings[0]}."default".${table} AS SELECT 1 AS a, 'x' AS b`),
        ['SUCCEEDED', null, []]);
      for (const name of spellings) {
        const q = `${name}."default".${table}`;
        const cases = [
          [`SELECT * FROM ${q}`, [['1', 'x']]],
          [`SELECT count(*) FROM ${q} l JOIN ${spellings[0]}."default"."${table}" r USING (a)`, [['1']]],
          [`DESCRIBE ${q}`, [['a', 'INTEGER', 'YES', null, null, null], ['b', 'VARCHAR', 'YES', null, null, null]]],
          [`SHOW TABLES FROM ${name}."default"`, [[table]]],
        ];
        for (const [sql, rows] of cases) assert.deepStrictEqual(await run(service, sql), ['SUCCEEDED', null, rows], sql);
      }
      // Writes and views, named from another catalog's context so that only the qualification reaches them.
      const other = { Catalog: catalog === 'extra' ? 'NvxDataCatalog' : 'extra', Database: 'default' };
      for (const sql of [`INSERT INTO ${spellings[1]}.default.${table} VALUES (2, 'y')`,
        `CREATE VIEW ${spellings[2]}."default".v_${table} AS SELECT a FROM ${spellings[0]}."default".${table}`,
        `CREATE TABLE ${spellings[3]}."default".c_${table} AS SELECT * FROM ${spellings[1]}."default".v_${table}`]) {
        assert.deepStrictEqual((await run(service, sql, other)).slice(0, 2), ['SUCCEEDED', null], sql);
      }
      assert.deepStrictEqual(await run(service, `SELECT a FROM ${spellings[1]}."default".c_${table} ORDER BY a`, other),
        ['SUCCEEDED', null, [['1'], ['2']]]);
      // A literal naming the catalog stays a literal.
      assert.deepStrictEqual(await run(service, `SELECT '${catalog}."default".${table}' AS s`),
        ['SUCCEEDED', null, [[`${catalog}."default".${table}`]]]);
    }
    // The listings name what SQL made there.
    const tables = await service.catalogs.listTableMetadata({ CatalogName: 'NvxDataCatalog', DatabaseName: 'default' });
    assert.deepStrictEqual(tables.TableMetadataList.map((t) => t.Name), ['c_t_nvxdatacatalog', 't_nvxdatacatalog',
      'v_t_nvxdatacatalog']);
    // A catalog the service does not list is still unknown to SQL.
    const [state, message] = await run(service, 'SELECT * FROM nosuch."default".t');
    assert.strictEqual(state, 'FAILED');
    assert.match(message, /nosuch/);
  });
});

test('schema listings hold "default" and the schemas users made, never a system schema', async () => {
  await withService(async (service) => {
    const names = async (catalog) => (await service.catalogs.listDatabases({ CatalogName: catalog })).DatabaseList
      .map((d) => d.Name);
    for (const catalog of ['NvxDataCatalog', 'extra']) assert.deepStrictEqual(await names(catalog), ['default'], catalog);
    assert.deepStrictEqual((await run(service, 'CREATE SCHEMA "NvxDataCatalog".sales')).slice(0, 2), ['SUCCEEDED', null]);
    assert.deepStrictEqual((await run(service, 'CREATE SCHEMA extra.zeta')).slice(0, 2), ['SUCCEEDED', null]);
    assert.deepStrictEqual(await names('NvxDataCatalog'), ['default', 'sales']);
    assert.deepStrictEqual(await names('extra'), ['default', 'zeta']);
    await assert.rejects(service.catalogs.listTableMetadata({ CatalogName: 'NvxDataCatalog', DatabaseName: 'main' }),
      { type: 'MetadataException' });
  });
});

test("engine 3's listing of a schema's tables answers from the context's catalog, its pattern an ODBC one", async () => {
  await withService(async (service) => {
    const list = async (sql, catalog) => {
      const { QueryExecutionId: id } = await service.startQuery({ QueryString: sql, WorkGroup: 'v3',
        QueryExecutionContext: { Catalog: catalog, Database: 'default' } });
      const e = service.executions.get(id);
      await e.whenFinished();
      if (e.state !== 'SUCCEEDED') return [e.state, e.error.ErrorMessage];
      const page = JSON.parse((await service.getQueryResults({ QueryExecutionId: id })).text.toString());
      return page.ResultSet.Rows.map((r) => r.Data[0].VarCharValue);
    };
    for (const sql of ['CREATE TABLE extra."default".t_1 (a INT)', 'CREATE TABLE extra."default".tx1 (a INT)',
      'CREATE TABLE extra."default"."it\'s" (a INT)', 'CREATE SCHEMA extra."we`ird"',
      'CREATE TABLE extra."we`ird".w (a INT)', 'CREATE TABLE "NvxDataCatalog"."default".t_1 (a INT)',
      'CREATE TABLE "NvxDataCatalog"."default".other (a INT)']) {
      assert.deepStrictEqual((await run(service, sql)).slice(0, 2), ['SUCCEEDED', null], sql);
    }
    const cases = [
      ['SHOW TABLES in `default`', 'extra', ["it's", 't_1', 'tx1']],
      ["SHOW TABLES in `default` 't_1'", 'extra', ['t_1', 'tx1']],
      ["SHOW TABLES in `default` 't\\_1'", 'extra', ['t_1']],
      ["SHOW TABLES IN `default` 'it''s'", 'extra', ["it's"]],
      ["show tables in `default` '%1'", 'NvxDataCatalog', ['t_1']],
      ['SHOW TABLES in `we``ird`', 'extra', ['w']],
      ['SHOW TABLES in `none`', 'extra', []],
    ];
    for (const [sql, catalog, names] of cases) assert.deepStrictEqual(await list(sql, catalog), names, sql);
    // Anything more is not that statement: DuckDB refuses it as before.
    const [state, message] = await list("SHOW TABLES in `default` 't' ; DROP TABLE extra.\"default\".t_1", 'extra');
    assert.strictEqual(state, 'FAILED');
    assert.match(message, /Parser Error/);
    assert.deepStrictEqual(await list('SHOW TABLES in `default` \'t\\_1\'', 'extra'), ['t_1']);
  });
});

test('catalog names that DuckDB would take for one another are refused at start', async () => {
  for (const extra of [{ nvxdatacatalog: 'X' }, { a: 'X', A: 'Y' }, { memory: 'X' }, { SYSTEM: 'X' }]) {
    const instance = await DuckDBInstance.create(':memory:');
    await assert.rejects(new Catalogs(instance, extra, 50).start(), /the name is taken/, JSON.stringify(extra));
  }
});

'use strict';
// The query service's catalog listings over DuckDB's information_schema: every catalog, the default
// one too, is an in-memory database attached under the catalog's own name, so that the names the
// listings give are the names SQL takes (DuckDB resolves them in any letter case), and every catalog
// holds a "default" schema. System databases and schemas are never listed: DuckDB's own "memory"
// database is only where a fresh connection starts, and every execution leaves it at once.
const { DuckDBConnection } = require('@duckdb/node-api');

const DEFAULT_CATALOG = 'NvxDataCatalog';
// DuckDB makes "main" in every database; no user can create or drop it.
const HIDDEN_SCHEMAS = new Set(['information_schema', 'pg_catalog', 'main']);

class MetadataError extends Error {
  constructor(message) {
    super(message);
    this.status = 400;
    this.type = 'MetadataException';
  }
}

const quoteIdent = (name) => '"' + String(name).replace(/"/g, '""') + '"';
const quoteText = (text) => "'" + String(text).replace(/'/g, "''") + "'";

class Catalogs {
  // extra: { name: type } of the catalogs attached beside the default one.
  constructor(instance, extra, pageSize) {
    this.instance = instance;
    this.extra = extra;
    this.pageSize = pageSize;
  }

  async start() {
    // DuckDB's names are one in any letter case: two catalogs that differ only so, or one named as a
    // database DuckDB keeps for itself, could not both be reached.
    const seen = new Set(['memory', 'system', 'temp']);
    for (const name of [DEFAULT_CATALOG, ...Object.keys(this.extra)]) {
      if (seen.has(name.toLowerCase())) throw new Error(`--catalog ${name}: the name is taken (letter case aside)`);
      seen.add(name.toLowerCase());
    }
    const conn = await DuckDBConnection.create(this.instance);
    try {
      for (const name of [DEFAULT_CATALOG, ...Object.keys(this.extra)]) {
        await conn.run(`ATTACH ':memory:' AS ${quoteIdent(name)}`);
        await conn.run(`CREATE SCHEMA IF NOT EXISTS ${quoteIdent(name)}."default"`);
      }
    } finally {
      conn.closeSync();
    }
  }

  // The DuckDB database of a catalog name; unknown names are a MetadataException.
  database(catalog) {
    if (catalog === undefined || catalog === null || catalog === '' || catalog === DEFAULT_CATALOG) return DEFAULT_CATALOG;
    if (Object.prototype.hasOwnProperty.call(this.extra, catalog)) return catalog;
    throw new MetadataError(`Catalog ${catalog} does not exist.`);
  }

  // The statement that makes an execution's context current; null when it names nothing.
  useStatement(context) {
    if (!context || typeof context !== 'object') return `USE ${quoteIdent(DEFAULT_CATALOG)}."default"`;
    const db = this.database(context.Catalog);
    const schema = typeof context.Database === 'string' && context.Database !== '' ? context.Database : 'default';
    return `USE ${quoteIdent(db)}.${quoteIdent(schema)}`;
  }

  async query(sql) {
    const conn = await DuckDBConnection.create(this.instance);
    try {
      const reader = await conn.runAndReadAll(sql);
      return reader.getRowObjectsJS();
    } finally {
      conn.closeSync();
    }
  }

  page(items, token) {
    let offset = 0;
    if (token !== undefined && token !== null) {
      const m = /^page-(\d+)$/.exec(String(token));
      if (!m || Number(m[1]) > items.length) throw Object.assign(new Error('The NextToken is not valid.'), {
        status: 400, type: 'InvalidRequestException' });
      offset = Number(m[1]);
    }
    const end = Math.min(items.length, offset + this.pageSize);
    return [items.slice(offset, end), end < items.length ? `page-${end}` : undefined];
  }

  listDataCatalogs(input) {
    const all = [{ CatalogName: DEFAULT_CATALOG, Type: 'DREVO' },
      ...Object.entries(this.extra).map(([name, type]) => ({ CatalogName: name, Type: type }))];
    const [items, token] = this.page(all, input.NextToken);
    return token ? { DataCatalogsSummary: items, NextToken: token } : { DataCatalogsSummary: items };
  }

  async schemas(catalog) {
    const db = this.database(catalog);
    const rows = await this.query(
      `SELECT schema_name FROM information_schema.schemata WHERE catalog_name = ${quoteText(db)} ORDER BY schema_name`);
    return rows.map((r) => r.schema_name).filter((s) => !HIDDEN_SCHEMAS.has(s));
  }

  async listDatabases(input) {
    const names = await this.schemas(input.CatalogName);
    const [items, token] = this.page(names.map((n) => ({ Name: n })), input.NextToken);
    return token ? { DatabaseList: items, NextToken: token } : { DatabaseList: items };
  }

  async tables(catalog, schema, filter) {
    const db = this.database(catalog);
    if (!(await this.schemas(catalog)).includes(schema)) {
      throw new MetadataError(`Database ${schema} does not exist in catalog ${catalog || DEFAULT_CATALOG}.`);
    }
    const tables = await this.query(
      `SELECT table_name, table_type FROM information_schema.tables WHERE table_catalog = ${quoteText(db)} ` +
      `AND table_schema = ${quoteText(schema)} ORDER BY table_name`);
    const columns = await this.query(
      `SELECT table_name, column_name, data_type FROM information_schema.columns WHERE table_catalog = ` +
      `${quoteText(db)} AND table_schema = ${quoteText(schema)} ORDER BY table_name, ordinal_position`);
    return tables.filter((t) => filter(t.table_name)).map((t) => ({
      Name: t.table_name,
      TableType: t.table_type === 'VIEW' ? 'VIRTUAL_VIEW' : 'EXTERNAL_TABLE',
      Columns: columns.filter((c) => c.table_name === t.table_name).map((c) => ({ Name: c.column_name, Type: c.data_type })),
      PartitionKeys: [],
    }));
  }

  async listTableMetadata(input) {
    let filter = () => true;
    if (typeof input.Expression === 'string' && input.Expression !== '') {
      let re;
      try {
        re = new RegExp(`^(?:${input.Expression})$`);
      } catch (e) {
        throw new MetadataError(`The expression ${input.Expression} is not a valid regular expression.`);
      }
      filter = (name) => re.test(name);
    }
    const all = await this.tables(input.CatalogName, input.DatabaseName, filter);
    const [items, token] = this.page(all, input.NextToken);
    return token ? { TableMetadataList: items, NextToken: token } : { TableMetadataList: items };
  }

  async getTableMetadata(input) {
    const found = await this.tables(input.CatalogName, input.DatabaseName, (n) => n === input.TableName);
    if (found.length === 0) {
      throw new MetadataError(`Table ${input.TableName} does not exist in database ${input.DatabaseName}.`);
    }
    return { TableMetadata: found[0] };
  }
}

module.exports = { Catalogs, MetadataError };

// Application buffers are outside input: random bytes and random number, date
// and interval texts under every pair of C and SQL types, with random lengths,
// precisions and scales, either render or fail with a driver error; nothing
// crashes, reads outside the buffer or escapes as another exception.

#include <random>

#include "parameter_literal_support.h"

namespace ombrel::testing {
namespace {

const SQLSMALLINT kCTypes[] = {SQL_C_CHAR,      SQL_C_WCHAR,     SQL_C_BINARY,   SQL_C_BIT,       SQL_C_STINYINT,
                               SQL_C_UTINYINT,  SQL_C_SSHORT,    SQL_C_USHORT,   SQL_C_SLONG,     SQL_C_ULONG,
                               SQL_C_SBIGINT,   SQL_C_UBIGINT,   SQL_C_FLOAT,    SQL_C_DOUBLE,    SQL_C_NUMERIC,
                               SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP, SQL_C_GUID,
                               SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_C_INTERVAL_DAY_TO_SECOND};
const SQLSMALLINT kSqlTypes[] = {SQL_CHAR,     SQL_VARCHAR,   SQL_WVARCHAR, SQL_NUMERIC,        SQL_DECIMAL,
                                 SQL_INTEGER,  SQL_SMALLINT,  SQL_BIGINT,   SQL_TINYINT,        SQL_REAL,
                                 SQL_FLOAT,    SQL_DOUBLE,    SQL_BIT,      SQL_TYPE_DATE,      SQL_TYPE_TIME,
                                 SQL_TYPE_TIMESTAMP, SQL_BINARY, SQL_VARBINARY, SQL_GUID,
                                 SQL_INTERVAL_YEAR_TO_MONTH, SQL_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY};

TEST(ParameterRobustness, RandomValuesRenderOrFailCleanly) {
  std::mt19937 random(1216);
  const std::string alphabet = "0123456789-:. eE+xXpPabcdefnNaI'\\";
  const ombrel::query::syntax::TrinoLiteralRenderer trino;
  const ombrel::query::syntax::DuckDbLiteralRenderer duckdb;
  int rendered = 0;
  for (int i = 0; i < 20000; ++i) {
    BoundParameter p;
    p.c_type = kCTypes[random() % std::size(kCTypes)];
    p.sql_type = kSqlTypes[random() % std::size(kSqlTypes)];
    const std::size_t length = random() % 40;
    std::string value(64, '\0');  // room for the largest structure
    for (std::size_t k = 0; k < length; ++k) {
      value[k] = random() % 2 ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
    }
    p.buffer = value;
    switch (random() % 5) {
      case 0:
        p.indicator = SQL_NTS;
        break;
      case 1:
        p.indicator = SQL_NULL_DATA;
        break;
      case 2:
        p.indicator = SQL_DEFAULT_PARAM;
        break;
      default:
        p.indicator = static_cast<SQLLEN>(length);
        break;
    }
    p.column_size = random() % 50;
    p.precision = static_cast<std::int16_t>(static_cast<int>(random() % 70) - 5);
    p.scale = static_cast<std::int16_t>(static_cast<int>(random() % 45) - 5);
    for (const auto* renderer : {static_cast<const ombrel::query::syntax::LiteralRenderer*>(&trino),
                                 static_cast<const ombrel::query::syntax::LiteralRenderer*>(&duckdb)}) {
      try {
        const RenderOutcome out = Render(p, *renderer);
        if (out.state.empty()) {
          ++rendered;
          ASSERT_EQ(out.literals.size(), 1u);
          ASSERT_FALSE(out.literal().empty());
        }
      } catch (const std::runtime_error&) {
        // Reported as a general error at the call boundary.
      }
    }
  }
  EXPECT_GT(rendered, 1000);
}

}  // namespace
}  // namespace ombrel::testing

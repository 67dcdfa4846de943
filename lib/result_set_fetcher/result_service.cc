#include "result_set_fetcher/result_service.h"

#include <sql.h>

#include "sql_exception.h"

Nvx::Ombrel::Model::GetQueryResultsOutcome IResultService::FetchResultBlock(QueryContext&, unsigned long) {
  OMBREL_THROW("Reading query results is not available in this driver build.", "HY000", SQL_ERROR);
}

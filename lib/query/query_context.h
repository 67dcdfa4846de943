#pragma once
// The record of one query on its way through the driver: the statement fills
// the text and parameters, the query service starts and polls the query and
// writes back what the service reports, the transport registry and the
// fetchers read where and how the results lie. A plain value: a copy keeps the
// cancel-flag pointer, so cancelling the statement reaches a query started
// from the copy.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct QueryContext {
  // Service statement types.
  static constexpr std::uint32_t kStatementTypeNotSet = 0;
  static constexpr std::uint32_t kStatementTypeDdl = 1;
  static constexpr std::uint32_t kStatementTypeDml = 2;
  static constexpr std::uint32_t kStatementTypeUtility = 3;
  // Result encryption options.
  static constexpr std::uint32_t kEncryptionNotSet = 0;
  static constexpr std::uint32_t kEncryptionSseZib = 1;
  static constexpr std::uint32_t kEncryptionSseKms = 2;
  static constexpr std::uint32_t kEncryptionCseKms = 3;

  std::string query;     // the text sent to the service
  std::string query_id;  // what starting the query returned
  std::string paging_token;
  // The parameters as SQL literals, in the order of the markers in `query`.
  std::vector<std::string> execution_parameters;
  // For each marker of the rewritten text, the application marker it takes;
  // empty when that is the identity.
  std::vector<std::uint64_t> parameter_order;
  std::string query_type;  // the statement keyword of the text
  // A data change with a RETURNING clause: its result is rows, whatever
  // statement type the service reports for it.
  bool data_change_returns_rows = false;
  // What the service reported once the query finished.
  std::string statement_type;  // a statement type word
  std::string service_substatement_type;
  std::uint32_t service_statement_type = kStatementTypeNotSet;
  std::string output_location;  // empty for service-managed results
  std::uint32_t encryption_option = kEncryptionNotSet;
  std::string encryption_key;
  bool has_encryption_option = false;
  bool has_encryption_key = false;
  bool reused_previous_result = false;
  // The catalog and schema a listing statement runs in, used instead of the
  // connection's when `use_own_catalog_and_schema` is set.
  std::string catalog;
  std::string schema;
  std::uint64_t parameters = 0;     // parameter markers of the application's text
  std::uint64_t query_timeout = 0;  // seconds; 0 is none
  std::atomic<bool>* cancel_flag = nullptr;  // not owned; null: cannot be cancelled
  bool statement_present = false;
  bool metadata_preflight = false;
  bool use_own_catalog_and_schema = false;
};

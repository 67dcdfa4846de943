/*
 * Checks descriptors below the ODBC entry points: single records first, then record storage and
 * count, field access by role, whole-record calls, copying, memory use and the trace log. Most
 * expectations are either a value read back after a write or the SQLSTATE of a refusal. The
 * recurring rule is that the count and the stored records are separate: touching a record can
 * raise the count, and lowering the count may or may not discard records depending on the call.
 * Type, concise type and interval code form a second shared rule, since setting one derives or
 * checks the others.
 */
#include <malloc.h>

#include "descriptor_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator statistics (g++ ships no header for them).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes the process holds on the heap now.
std::int64_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer replaces malloc, so mallinfo2 would not see its allocations.
  return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  // glibc serves large blocks by mmap and counts them in hblkhd, outside uordblks. Without the
  // sum, one big allocation would go unnoticed by the memory test.
  const struct mallinfo2 info = mallinfo2();
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
#endif
}

TEST(DescriptorRecord, DefaultsAndTypeSetters) {
  DescriptorRecord r;
  r.SetDefaultValues();
  EXPECT_EQ(r.GetAttribute<short>(SQL_DESC_PRECISION), 38);
  EXPECT_EQ(r.GetAttribute<int>(SQL_DESC_NUM_PREC_RADIX), 0);
  EXPECT_EQ(r.GetAttribute<int>(SQL_DESC_DATETIME_INTERVAL_PRECISION), 2);
  EXPECT_EQ(r.GetAttribute<short>(SQL_DESC_PARAMETER_TYPE), SQL_PARAM_INPUT);
  EXPECT_EQ(r.ConsistencyCheck(), 0);

  // One type goes in and three fields come out. SQL type 9 becomes concise 91 with code 1, and 93
  // becomes type 9 with code 3. The C setter splits 103 into type 10 and code 3, but keeps 11 as
  // the concise type under type 9. SQL type 110 passes through unsplit with code 0.
  struct Case {
    bool sql;
    short in, type, concise, code;
  } cases[] = {
      {true, 9, 9, 91, 1},     {true, 93, 9, 93, 3},    {true, 110, 110, 110, 0},
      {false, 11, 9, 11, 3},   {false, 103, 10, 103, 3}, {false, 4, 4, 4, 0},
  };
  for (const auto& c : cases) {
    if (c.sql) {
      r.SetSqlDescType(c.in);
    } else {
      r.SetCDescType(c.in);
    }
    EXPECT_EQ(r.GetAttribute<short>(SQL_DESC_TYPE), c.type) << c.in;
    EXPECT_EQ(r.GetAttribute<short>(SQL_DESC_CONCISE_TYPE), c.concise) << c.in;
    EXPECT_EQ(r.GetAttribute<short>(SQL_DESC_DATETIME_INTERVAL_CODE), c.code) << c.in;
  }
  // The record is reused, so these lines also show that each setter replaces what the previous one
  // left: the radix is 0 after a C integer type and 10 after the SQL one.
  r.SetCDescType(SQL_C_LONG);
  EXPECT_EQ(r.GetAttribute<int>(SQL_DESC_NUM_PREC_RADIX), 0);
  r.SetSqlDescType(SQL_INTEGER);
  EXPECT_EQ(r.GetAttribute<int>(SQL_DESC_NUM_PREC_RADIX), 10);
  r.SetExplicitPrecision(5);
  EXPECT_TRUE(r.HasExplicitPrecision());
  // Setting a type drops the explicit precision: 5 is replaced by 1 for SQL_C_CHAR, and the mark
  // goes with it.
  r.SetCDescType(SQL_C_CHAR);
  EXPECT_FALSE(r.HasExplicitPrecision());
  EXPECT_EQ(r.GetAttribute<short>(SQL_DESC_PRECISION), 1);
}

TEST(DescriptorRecord, ConsistencyRules) {
  struct Case {
    short type, concise, code;
    int expected;  // 0, -1, or 1 for "raises HY021"
  } cases[] = {
      {9, 91, 0, -1},  {9, 93, 3, 0},     {-1, -1, 0, 0},  {-10, -10, 0, 0}, {-4, -4, 0, 0},
      {2, 2, 0, 0},    {4, 12, 0, 0},     {99, 99, 0, 0},  {99, 4, 0, -1},   {10, 103, 3, 0},
      {10, 103, 2, 1}, {10, 4, 0, 1},
  };
  // The three fields are written with SetAttribute, which lets them disagree; the type setters
  // would derive matching values. For example, 10/103 wants code 3, so code 2 raises, and 10/4
  // raises because 4 is no interval type. A datetime mismatch such as 9/91 with code 0 returns -1
  // instead of raising.
  for (const auto& c : cases) {
    DescriptorRecord r;
    r.SetDefaultValues();
    r.SetAttribute(SQL_DESC_TYPE, c.type);
    r.SetAttribute(SQL_DESC_CONCISE_TYPE, c.concise);
    r.SetAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, c.code);
    if (c.expected == 1) {
      try {
        r.ConsistencyCheck();
        ADD_FAILURE() << c.type << "/" << c.concise;
      } catch (const SqlException& e) {
        EXPECT_EQ(e.GetSqlState(), "HY021");
      }
    } else {
      EXPECT_EQ(r.ConsistencyCheck(), c.expected) << c.type << "/" << c.concise << "/" << c.code;
    }
  }
}

TEST_F(DescriptorTest, RecordWithinCountLeavesTheCountAlone) {
  auto d = Make(DESCRIPTOR_KIND_ARD);
  EXPECT_EQ(d->RecordWithinCount(0), nullptr);
  EXPECT_EQ(d->RecordWithinCount(1), nullptr);
  d->SetDescCount(3);
  d->GetRecord(2).SetAttribute(SQL_DESC_OCTET_LENGTH, 77l);
  // Record 0 and numbers past the count give null, and asking must not raise the count as
  // GetRecord does. 40000 also lies beyond what a short count can hold.
  for (std::uint64_t n : {0u, 4u, 40000u}) EXPECT_EQ(d->RecordWithinCount(n), nullptr) << n;
  EXPECT_EQ(d->GetDescCount(), 3);
  ASSERT_NE(d->RecordWithinCount(2), nullptr);
  // The pointer leads to the descriptor's own record, not to a copy.
  EXPECT_EQ(d->RecordWithinCount(2), &d->GetRecord(2));
  EXPECT_EQ(d->RecordWithinCount(2)->GetAttribute<long>(SQL_DESC_OCTET_LENGTH), 77);
  ASSERT_NE(d->RecordWithinCount(3), nullptr);  // never touched: built with the defaults
  EXPECT_EQ(d->GetDescCount(), 3);
}

TEST_F(DescriptorTest, RecordStorageAndCount) {
  auto d = Make(DESCRIPTOR_KIND_ARD);
  EXPECT_EQ(d->GetDescCount(), 0);
  // Record 0 can be fetched without counting as a column, while fetching record 3 raises the count
  // from 0 to 3.
  d->GetRecord(0);
  EXPECT_EQ(d->GetDescCount(), 0);
  d->GetRecord(3);
  EXPECT_EQ(d->GetDescCount(), 3);
  d->SetDescCount(5);
  d->GetRecord(4).SetAttribute(SQL_DESC_OCTET_LENGTH, 77l);
  // Lowering the count discards the records above it. Record 4 held 77, and after going to 2 and
  // back to 4 it reads 0 again.
  d->SetDescCount(2);
  EXPECT_EQ(d->GetDescCount(), 2);
  d->SetDescCount(4);
  EXPECT_EQ(d->GetRecord(4).GetAttribute<long>(SQL_DESC_OCTET_LENGTH), 0);
  d->GetRecord(4).SetAttribute(SQL_DESC_OCTET_LENGTH, 77l);
  // This variant lowers only the count. Fetching record 4 afterwards still finds the 77 written
  // before.
  d->SetDescCountKeepingRecords(1);
  EXPECT_EQ(d->GetDescCount(), 1);
  EXPECT_EQ(d->GetRecord(4).GetAttribute<long>(SQL_DESC_OCTET_LENGTH), 77);

  auto u = Make(DESCRIPTOR_KIND_ARD);
  int indicator = 0;
  u->SetDescCount(3);
  u->GetRecord(2).SetAttribute(SQL_DESC_INDICATOR_PTR, static_cast<void*>(&indicator));
  // Record 2 is not the last of three, so releasing it changes nothing.
  u->DecreaseDescCount(2);
  EXPECT_EQ(u->GetDescCount(), 3);
  // Releasing the last record moves the count down to the highest one that still holds a pointer,
  // here record 2 by its indicator.
  u->DecreaseDescCount(3);
  EXPECT_EQ(u->GetDescCount(), 2);
  u->GetRecord(2).SetAttribute(SQL_DESC_INDICATOR_PTR, static_cast<void*>(nullptr));
  // With the indicator cleared neither remaining record holds a pointer, so the count drops
  // through 1 to 0.
  u->DecreaseDescCount(2);
  EXPECT_EQ(u->GetDescCount(), 0);
}

TEST_F(DescriptorTest, FieldAccessByRole) {
  // Record 0 selects the header. The state is the expected refusal, or "" where the call must be
  // accepted. On the IRD a write is refused with HY016 even for fields that give HY091 elsewhere,
  // such as SQL_DESC_ALLOC_TYPE, but SQL_DESC_ARRAY_STATUS_PTR stays writable. Reading the IRD's
  // count before a result has been described gives HY007.
  struct Case {
    std::int32_t kind;
    short record, field;
    bool set;
    std::intptr_t value;
    const char* state;
  } cases[] = {
      {DESCRIPTOR_KIND_ARD, 0, SQL_DESC_ROWS_PROCESSED_PTR, false, 0, "HY091"},
      {DESCRIPTOR_KIND_IRD, 0, SQL_DESC_ROWS_PROCESSED_PTR, false, 0, ""},
      {DESCRIPTOR_KIND_IRD, 0, SQL_DESC_ARRAY_SIZE, true, 5, "HY016"},
      {DESCRIPTOR_KIND_IPD, 0, SQL_DESC_ARRAY_SIZE, true, 5, "HY091"},
      {DESCRIPTOR_KIND_ARD, 0, SQL_DESC_ARRAY_SIZE, true, 0, "HY024"},
      {DESCRIPTOR_KIND_APD, 0, SQL_DESC_ARRAY_SIZE, true, 0, "HY024"},
      {DESCRIPTOR_KIND_ARD, 0, SQL_DESC_ARRAY_SIZE, true, 3, ""},
      {DESCRIPTOR_KIND_IRD, 0, SQL_DESC_ARRAY_STATUS_PTR, true, 0, ""},
      {DESCRIPTOR_KIND_IRD, 0, SQL_DESC_ARRAY_SIZE, false, 0, "HY091"},
      {DESCRIPTOR_KIND_IRD, 0, SQL_DESC_COUNT, true, 1, "HY016"},
      {DESCRIPTOR_KIND_IRD, 0, SQL_DESC_COUNT, false, 0, "HY007"},
      {DESCRIPTOR_KIND_IRD, 1, SQL_DESC_NAME, true, 0, "HY016"},
      {DESCRIPTOR_KIND_ARD, 0, SQL_DESC_ALLOC_TYPE, true, 1, "HY091"},
      {DESCRIPTOR_KIND_IPD, 0, SQL_DESC_ALLOC_TYPE, true, 1, "HY091"},
      {DESCRIPTOR_KIND_IRD, 0, SQL_DESC_ALLOC_TYPE, true, 1, "HY016"},
      {DESCRIPTOR_KIND_ARD, -1, SQL_DESC_COUNT, false, 0, "07009"},
      {DESCRIPTOR_KIND_ARD, 1, 7, false, 0, "HY091"},
      {DESCRIPTOR_KIND_ARD, 1, SQL_DESC_TYPE, true, 103, "HY021"},
      {DESCRIPTOR_KIND_ARD, 1, SQL_COLUMN_LENGTH, true, 3, "HY091"},
      {DESCRIPTOR_KIND_ARD, 0, SQL_DESC_COUNT, true, 40000, "07009"},
      {DESCRIPTOR_KIND_ARD, 0, SQL_DESC_COUNT, true, -1, "07009"},
      {DESCRIPTOR_KIND_IPD, 1, SQL_DESC_DATA_PTR, true, 8, "HY021"},
      {DESCRIPTOR_KIND_IPD, 1, SQL_DESC_NULLABLE, true, 1, "HY091"},
  };
  for (const auto& c : cases) {
    // A new descriptor for each case keeps an accepted write from affecting the cases after it.
    auto d = Make(c.kind);
    std::string state = StateOf([&] {
      if (c.set) {
        Set(*d, c.record, c.field, c.value);
      } else {
        Get(*d, c.record, c.field);
      }
    });
    EXPECT_EQ(state, c.state) << "kind " << c.kind << " record " << c.record << " field " << c.field
                              << (c.set ? " set" : " get");
  }
}

TEST_F(DescriptorTest, RecordWritesFollowTheTypeRules) {
  auto d = Make(DESCRIPTOR_KIND_ARD);
  // Writing to record 3 of an empty descriptor raises the count to 3, and the records skipped over
  // read as defaults.
  Set(*d, 3, SQL_DESC_TYPE, SQL_C_LONG);
  EXPECT_EQ(d->GetDescCount(), 3);
  EXPECT_EQ(d->GetRecord(1).GetAttribute<short>(SQL_DESC_TYPE), SQL_DEFAULT);

  // SQL_C_INTERVAL_DAY is 103, which splits into SQL_INTERVAL and code 3. Interval codes run from
  // 1 to 13, so 14 is refused at once, while code 2 turns the concise type into the month
  // interval, 102.
  Set(*d, 1, SQL_DESC_CONCISE_TYPE, SQL_C_INTERVAL_DAY);
  EXPECT_EQ(std::get<short>(Get(*d, 1, SQL_DESC_TYPE)), SQL_INTERVAL);
  EXPECT_EQ(std::get<short>(Get(*d, 1, SQL_DESC_DATETIME_INTERVAL_CODE)), 3);
  EXPECT_EQ(StateOf([&] { Set(*d, 1, SQL_DESC_DATETIME_INTERVAL_CODE, 14); }), "HY021");
  Set(*d, 1, SQL_DESC_DATETIME_INTERVAL_CODE, 2);
  EXPECT_EQ(std::get<short>(Get(*d, 1, SQL_DESC_CONCISE_TYPE)), SQL_C_INTERVAL_MONTH);

  // With the verbose type in place, the code selects the concise type: 3 gives 93.
  Set(*d, 2, SQL_DESC_TYPE, SQL_DATETIME);
  Set(*d, 2, SQL_DESC_DATETIME_INTERVAL_CODE, 3);
  EXPECT_EQ(std::get<short>(Get(*d, 2, SQL_DESC_CONCISE_TYPE)), 93);
  Set(*d, 2, SQL_DESC_TYPE, SQL_DATETIME);
  // An unknown datetime code is accepted here, unlike an interval code, and leaves the concise
  // type 0. The refusal comes when a data pointer is set, since that write checks the record's
  // consistency.
  Set(*d, 2, SQL_DESC_DATETIME_INTERVAL_CODE, 5);
  EXPECT_EQ(std::get<short>(Get(*d, 2, SQL_DESC_CONCISE_TYPE)), 0);
  int buffer = 0;
  EXPECT_EQ(StateOf([&] { Set(*d, 2, SQL_DESC_DATA_PTR, reinterpret_cast<std::intptr_t>(&buffer)); }), "HY021");

  Set(*d, 3, SQL_DESC_CONCISE_TYPE, SQL_C_DOUBLE);
  EXPECT_EQ(std::get<unsigned long>(Get(*d, 3, SQL_COLUMN_PRECISION)), 15u);
  Set(*d, 3, SQL_DESC_DATA_PTR, reinterpret_cast<std::intptr_t>(&buffer));
  EXPECT_EQ(std::get<void*>(Get(*d, 3, SQL_DESC_DATA_PTR)), &buffer);

  SQLRETURN rc;
  // Reading past the count of 3 returns SQL_NO_DATA rather than raising, and rc is how the test
  // sees it.
  Get(*d, 4, SQL_DESC_TYPE, &rc);
  EXPECT_EQ(rc, SQL_NO_DATA);

  auto ipd = Make(DESCRIPTOR_KIND_IPD);
  Set(*ipd, 1, SQL_DESC_TYPE, SQL_INTEGER);
  // The IPD takes a data pointer once the record has a consistent type, but refuses to give it
  // back.
  Set(*ipd, 1, SQL_DESC_DATA_PTR, reinterpret_cast<std::intptr_t>(&buffer));
  EXPECT_EQ(StateOf([&] { Get(*ipd, 1, SQL_DESC_DATA_PTR); }), "HY091");
  const char32_t name[] = U"abcdef";
  // Wide text lengths are in bytes: 12 bytes at 4 per char32_t make three characters, "abc". With
  // SQL_NTS the text runs to its terminator instead.
  SetDescFieldRequest wide{1, SQL_DESC_NAME, const_cast<char32_t*>(name), 12, true};
  ipd->SetDescField(wide);
  EXPECT_EQ(std::get<std::string>(Get(*ipd, 1, SQL_DESC_NAME)), "abc");
  SetDescFieldRequest nts{1, SQL_DESC_NAME, const_cast<char32_t*>(name), SQL_NTS, true};
  ipd->SetDescField(nts);
  EXPECT_EQ(std::get<std::string>(Get(*ipd, 1, SQL_DESC_NAME)), "abcdef");
}

TEST_F(DescriptorTest, WholeRecords) {
  auto d = Make(DESCRIPTOR_KIND_ARD);
  SQLLEN length = 0, indicator = 0;
  char data[32];
  // The verbose type and the subtype combine as they do in single field writes: SQL_DATETIME with
  // code 3 gives concise type 93.
  SetDescRecordRequest ts{1, SQL_DATETIME, SQL_CODE_TIMESTAMP, 16, 0, 0, data, &length, &indicator};
  EXPECT_EQ(d->SetDescRecord(ts), SQL_SUCCESS);
  EXPECT_EQ(std::get<short>(Get(*d, 1, SQL_DESC_CONCISE_TYPE)), 93);
  EXPECT_EQ(std::get<void*>(Get(*d, 1, SQL_DESC_DATA_PTR)), data);

  // Two concise types given with subtype 0 behave differently: the timestamp is refused, while the
  // time type on record 2 is accepted. Both outcomes are fixed here.
  SetDescRecordRequest bad{1, SQL_C_TYPE_TIMESTAMP, 0, 16, 0, 0, data, nullptr, nullptr};
  EXPECT_EQ(StateOf([&] { d->SetDescRecord(bad); }), "HY021");
  SetDescRecordRequest time{2, SQL_C_TYPE_TIME, 0, 6, 0, 0, data, nullptr, nullptr};
  EXPECT_EQ(d->SetDescRecord(time), SQL_SUCCESS);
  // 20 is no interval code. The refused call must leave record 1 with the concise type 93 it got
  // from the first request.
  SetDescRecordRequest interval{1, SQL_INTERVAL, 20, 0, 0, 0, nullptr, nullptr, nullptr};
  EXPECT_EQ(StateOf([&] { d->SetDescRecord(interval); }), "HY021");
  EXPECT_EQ(std::get<short>(Get(*d, 1, SQL_DESC_CONCISE_TYPE)), 93);

  GetDescRecordRequest read;
  read.record_number = 1;
  EXPECT_EQ(d->GetDescRecord(read), SQL_SUCCESS);
  EXPECT_EQ(read.type, SQL_DATETIME);
  EXPECT_EQ(read.sub_type, SQL_CODE_TIMESTAMP);
  EXPECT_EQ(read.name, "");
  EXPECT_EQ(read.nullable, 0);
  GetDescRecordRequest past;
  // Records 1 and 2 exist by now, so 3 is just past the count and gives SQL_NO_DATA, while a
  // negative number raises.
  past.record_number = 3;
  EXPECT_EQ(d->GetDescRecord(past), SQL_NO_DATA);
  GetDescRecordRequest negative;
  negative.record_number = -1;
  EXPECT_EQ(StateOf([&] { d->GetDescRecord(negative); }), "07009");

  // The IPD takes the type, its length, precision and scale, and no pointers.
  auto ipd = Make(DESCRIPTOR_KIND_IPD);
  SetDescRecordRequest p{1, SQL_DATETIME, SQL_CODE_DATE, 10, 0, 0, data, &length, &indicator};
  EXPECT_EQ(ipd->SetDescRecord(p), SQL_SUCCESS);
  EXPECT_EQ(std::get<short>(Get(*ipd, 1, SQL_DESC_CONCISE_TYPE)), SQL_TYPE_DATE);
  // Interval code 3 with SQL_INTERVAL gives the SQL day interval, 103.
  SetDescRecordRequest iv{2, SQL_INTERVAL, 3, 0, 0, 0, nullptr, nullptr, nullptr};
  ipd->SetDescRecord(iv);
  EXPECT_EQ(std::get<short>(Get(*ipd, 2, SQL_DESC_CONCISE_TYPE)), SQL_INTERVAL_DAY);
  auto ird = Make(DESCRIPTOR_KIND_IRD);
  EXPECT_EQ(StateOf([&] { ird->SetDescRecord(p); }), "HY016");
}

TEST_F(DescriptorTest, Copy) {
  auto ird = Make(DESCRIPTOR_KIND_IRD);
  auto apd = Make(DESCRIPTOR_KIND_APD);
  // The descriptor the method is called on is the source and the argument is the target. An IRD
  // target is refused with HY016 even when it is its own source, and an IRD source without a
  // described result is refused with HY007.
  EXPECT_EQ(StateOf([&] { apd->CopyDescriptor(*ird); }), "HY016");
  EXPECT_EQ(StateOf([&] { ird->CopyDescriptor(*ird); }), "HY016");
  EXPECT_EQ(StateOf([&] { ird->CopyDescriptor(*apd); }), "HY007");
  EXPECT_EQ(apd->CopyDescriptor(*apd), SQL_SUCCESS);

  int buffer = 0;
  Set(*apd, 2, SQL_DESC_CONCISE_TYPE, SQL_C_SLONG);
  Set(*apd, 2, SQL_DESC_DATA_PTR, reinterpret_cast<std::intptr_t>(&buffer));
  auto user = Make(DESCRIPTOR_KIND_NONE);
  user->GetHeader().SetAttribute(SQL_DESC_ALLOC_TYPE, static_cast<short>(SQL_DESC_ALLOC_USER));
  Set(*user, 5, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR);
  // The target shrinks from five records to the source's two and takes over its pointers, but
  // keeps its own SQL_DESC_ALLOC_TYPE.
  EXPECT_EQ(apd->CopyDescriptor(*user), SQL_SUCCESS);
  EXPECT_EQ(std::get<short>(Get(*user, 0, SQL_DESC_ALLOC_TYPE)), SQL_DESC_ALLOC_USER);
  EXPECT_EQ(std::get<short>(Get(*user, 0, SQL_DESC_COUNT)), 2);
  EXPECT_EQ(std::get<void*>(Get(*user, 2, SQL_DESC_DATA_PTR)), &buffer);
  EXPECT_EQ(std::get<short>(Get(*user, 2, SQL_DESC_CONCISE_TYPE)), SQL_C_SLONG);
}

// An application may hold a record reference across SQLCopyDesc: the copy
// writes into the target's records instead of replacing them.
TEST_F(DescriptorTest, CopyKeepsTargetRecordsAlive) {
  auto source = Make(DESCRIPTOR_KIND_ARD);
  int buffer = 0;
  Set(*source, 1, SQL_DESC_CONCISE_TYPE, SQL_C_SLONG);
  Set(*source, 1, SQL_DESC_DATA_PTR, reinterpret_cast<std::intptr_t>(&buffer));
  source->GetDescriptorRecord(1).SetBound(true);

  auto target = Make(DESCRIPTOR_KIND_ARD);
  // This reference and the one to record 4 are taken before the copy, so they would dangle if the
  // copy rebuilt the target's storage.
  DescriptorRecord& first = target->GetDescriptorRecord(1);
  Set(*target, 4, SQL_DESC_CONCISE_TYPE, SQL_C_DOUBLE);
  DescriptorRecord& surplus = target->GetDescriptorRecord(4);
  constexpr int kTargetOnlyField = 9999;
  // No source record carries this field, so it shows whether the copy clears a surplus record or
  // merely overwrites the fields both sides know. After the copy, reading it raises HY092.
  surplus.SetAttribute(kTargetOnlyField, 5);

  ASSERT_EQ(source->CopyDescriptor(*target), SQL_SUCCESS);
  EXPECT_EQ(&target->GetDescriptorRecord(1), &first);
  EXPECT_EQ(first.GetAttribute<short>(SQL_DESC_CONCISE_TYPE), SQL_C_SLONG);
  EXPECT_EQ(first.GetAttribute<void*>(SQL_DESC_DATA_PTR), &buffer);
  EXPECT_TRUE(first.IsBound());
  EXPECT_EQ(target->GetDescCount(), 1);
  // The record the source lacks reads as a new record; its own field is gone.
  EXPECT_EQ(&target->GetDescriptorRecord(4), &surplus);
  EXPECT_EQ(surplus.GetAttribute<short>(SQL_DESC_CONCISE_TYPE), SQL_DEFAULT);
  EXPECT_EQ(StateOf([&] { surplus.GetAttribute<int>(kTargetOnlyField); }), "HY092");

  // Copying back and forth keeps both sides' references valid too.
  DescriptorRecord& source_first = source->GetDescriptorRecord(1);
  ASSERT_EQ(target->CopyDescriptor(*source), SQL_SUCCESS);
  EXPECT_EQ(&source->GetDescriptorRecord(1), &source_first);
  EXPECT_EQ(source_first.GetAttribute<short>(SQL_DESC_CONCISE_TYPE), SQL_C_SLONG);
}

// SQL_DESC_COUNT 32767 must not build 32767 records of a few KB each; records
// are built when touched and the others read as the defaults.
TEST_F(DescriptorTest, LargeCountBuildsOnlyTouchedRecords) {
  auto d = Make(DESCRIPTOR_KIND_ARD);
  const std::int64_t before = HeapInUse();
  ASSERT_EQ(Set(*d, 0, SQL_DESC_COUNT, 32767), SQL_SUCCESS);
  // 1 MiB over 32767 records leaves about 32 bytes for each, far too little for full records but
  // enough for a small slot per record.
  EXPECT_LT(HeapInUse() - before, std::int64_t{1} << 20);
  EXPECT_EQ(std::get<short>(Get(*d, 0, SQL_DESC_COUNT)), 32767);
  EXPECT_EQ(std::get<short>(Get(*d, 20000, SQL_DESC_CONCISE_TYPE)), SQL_DEFAULT);
  EXPECT_EQ(std::get<short>(Get(*d, 32767, SQL_DESC_PRECISION)), 38);

  int buffer = 0;
  Set(*d, 30000, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR);
  Set(*d, 30000, SQL_DESC_DATA_PTR, reinterpret_cast<std::intptr_t>(&buffer));
  // Lowering the count must forget record 30000. If it were only hidden, raising the count again
  // would bring back its type and its pointer to the caller's buffer.
  Set(*d, 0, SQL_DESC_COUNT, 2);
  Set(*d, 0, SQL_DESC_COUNT, 32767);
  EXPECT_EQ(std::get<short>(Get(*d, 30000, SQL_DESC_CONCISE_TYPE)), SQL_DEFAULT);
  EXPECT_EQ(std::get<void*>(Get(*d, 30000, SQL_DESC_DATA_PTR)), nullptr);

  // Unbinding the last column looks past the untouched records to the last
  // record holding a pointer.
  Set(*d, 7, SQL_DESC_INDICATOR_PTR, reinterpret_cast<std::intptr_t>(&buffer));
  d->DecreaseDescCount(32767);
  // The indicator pointer alone keeps record 7 counted, although it has no data pointer.
  EXPECT_EQ(d->GetDescCount(), 7);

  // A copy of the large descriptor stays small as well.
  auto copy = Make(DESCRIPTOR_KIND_ARD);
  // The count had dropped to 7, so it is raised again to make the copy a large one. The heap is
  // measured after the target exists, so only the copy itself is counted.
  Set(*d, 0, SQL_DESC_COUNT, 32767);
  const std::int64_t before_copy = HeapInUse();
  ASSERT_EQ(d->CopyDescriptor(*copy), SQL_SUCCESS);
  EXPECT_LT(HeapInUse() - before_copy, std::int64_t{1} << 20);
  EXPECT_EQ(copy->GetDescCount(), 32767);
  EXPECT_EQ(std::get<void*>(Get(*copy, 7, SQL_DESC_INDICATOR_PTR)), &buffer);
}

TEST(DescriptorText, NarrowConversion) {
  const unsigned char text[] = {'a', 'b', 0, 'c', 'd', 0};
  // SQL_NTS stops at the first zero, while an explicit length of 5 keeps the zero inside the text.
  // Other negative lengths, a zero length and a null pointer all give an empty string.
  EXPECT_EQ(ConvertToUTF8(text, SQL_NTS), "ab");
  EXPECT_EQ(ConvertToUTF8(text, 5), std::string("ab\0cd", 5));
  EXPECT_EQ(ConvertToUTF8(text, -1), "");
  EXPECT_EQ(ConvertToUTF8(text, 0), "");
  EXPECT_EQ(ConvertToUTF8(nullptr, 5), "");
}

}  // namespace

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdlib.h>

#include "driver.h"
#include "TempFolder.h"

namespace {

// The driver's logger pointed at a temporary folder for one test.
class TraceLog {
 public:
  // ASSERT macros return from the function and cannot be used in a constructor, so a failed
  // Configure is recorded with EXPECT and the test runs on.
  TraceLog() {
    dir_ = dir_folder_.string();
    EXPECT_TRUE(Driver::instance().GetLogger().Configure(LogLevel::TRACE, dir_));
  }
  // The logger belongs to the one Driver instance and outlives the test, so it is switched off
  // here. This body runs before the members are destroyed, so logging stops before the folder
  // object goes.
  ~TraceLog() {
    Driver::instance().GetLogger().Configure(LogLevel::OFF, "");
  }
  std::string Text() const {
    std::ifstream in(Driver::instance().GetLogger().GetCurrentFilePath());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  OmbrelTest::TempFolder dir_folder_{"ombrel_descriptor_log_"};
  std::string dir_;
};

// Each refusal's throw line names the function that refuses, not a helper.
TEST_F(DescriptorTest, ThrowLinesNameTheRefusingFunction) {
  // Must come before the first refusal, since only throws made while tracing is on reach the file.
  TraceLog log;
  auto ard = Make(DESCRIPTOR_KIND_ARD);
  auto ird = Make(DESCRIPTOR_KIND_IRD);
  EXPECT_EQ(StateOf([&] { Get(*ard, -1, SQL_DESC_COUNT); }), "07009");
  EXPECT_EQ(StateOf([&] { Set(*ard, 0, SQL_DESC_COUNT, 40000); }), "07009");
  EXPECT_EQ(StateOf([&] { Get(*ard, 0, SQL_DESC_ROWS_PROCESSED_PTR); }), "HY091");
  EXPECT_EQ(StateOf([&] { ard->CopyDescriptor(*ird); }), "HY016");
  DescriptorRecord interval;
  interval.SetDefaultValues();
  interval.SetCDescType(SQL_C_INTERVAL_DAY);
  // SQL_C_INTERVAL_DAY set code 3; writing 2 directly makes the record disagree with itself.
  interval.SetAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, short{2});
  EXPECT_EQ(StateOf([&] { interval.ConsistencyCheck(); }), "HY021");
  settings.SetResolvedEngine(ombrel::engine::EngineVersion::V4);
  ColumnDescription decimal;
  decimal.sql_type = SQL_DECIMAL;
  decimal.type_name = "decimal";
  decimal.precision = 38;
  // One more than the largest supported scale, 38.
  decimal.scale = 39;
  EXPECT_EQ(StateOf([&] { ird->SetupIrdResultSetInformation({decimal}, DatetimeMetadataPolicy::AsReported); }),
            "HY000");

  const std::string text = log.Text();
  // Each expected line starts at the end of the log prefix, so whatever comes before it is not
  // compared. The function name, message, state, trailing blank and newline must match exactly.
  for (const char* line : {
           "): GetDescField: Exception thrown, message: Invalid descriptor index code: 07009 \n",
           "): SetDescHeaderField: Exception thrown, message: Invalid descriptor index code: 07009 \n",
           "): ThrowOnUnsupportedField: Exception thrown, message: Invalid descriptor field identifier code: HY091 \n",
           "): CopyDescriptor: Exception thrown, message: Cannot modify an implementation row descriptor code: HY016 \n",
           "): ConsistencyCheck: Exception thrown, message: Inconsistent descriptor information code: HY021 \n",
           "): FillIrdRecords: Exception thrown, message: Result decimal scale is outside the supported range "
           "[-38,38]. code: HY000 \n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
}

}  // namespace

// Geometry text to well-known binary, checked against GDAL's ISO WKB.

#include "conversion/geometry_wkt_to_wkb.h"

#include <cfenv>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "conversion_test_util.h"
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

namespace {

using conversion_test::MessageOf;
using conversion_test::StateOf;

using test_support::Hex;

TEST(Geometry, PointsAndEmptyShapes) {
  // The layout is byte 01 for little-endian, a four-byte type, then x and y as eight-byte doubles:
  // 1 + 4 + 16 = 21 bytes.
  EXPECT_EQ(Hex(GeometryWktToWkb("POINT (1 2)")), "0101000000000000000000f03f0000000000000040");
  EXPECT_EQ(GeometryWktToWkb("POINT (1 2)").size(), 21u);
  // A point has no count that could be zero, so emptiness is written as NaN coordinates. Z adds
  // 1000 to the type: 1001 is 0x3e9, stored as e9030000.
  EXPECT_EQ(Hex(GeometryWktToWkb("POINT Z EMPTY")),
            "01e9030000000000000000f87f000000000000f87f000000000000f87f");
  EXPECT_EQ(Hex(GeometryWktToWkb("LINESTRING EMPTY")), "010200000000000000");
  EXPECT_EQ(Hex(GeometryWktToWkb("GEOMETRYCOLLECTION EMPTY")), "010700000000000000");
  // A member may carry the dimension its collection lacks (GDAL would promote
  // the collection; the engine's text keeps it plain).
  EXPECT_EQ(Hex(GeometryWktToWkb("GEOMETRYCOLLECTION (POINT Z (1 2 3))")).substr(0, 28),
            "0107000000010000000" "1e9030000");
  EXPECT_EQ(Hex(GeometryWktToWkb("POINT (nan -inf)")), "0101000000000000000000f87f000000000000f0ff");
  // The 26 hex digits are 13 bytes: byte order, type 3, one ring, four points.
  EXPECT_EQ(Hex(GeometryWktToWkb("POLYGON ((0 0, 1 0, 1 1, 0 0))")).substr(0, 26), "01030000000100000004000000");
  // Members repeat the full header with their own type: 1006 (0x3ee) outside, 1003 (0x3eb) inside.
  EXPECT_EQ(Hex(GeometryWktToWkb("MULTIPOLYGON Z (((0 0 0, 1 0 0, 1 1 0, 0 0 0)))")).substr(0, 26),
            "01ee03000001000000" "01eb0300");
}

TEST(Geometry, RefusedTexts) {
  // The accepted form is exact: upper-case names, one space before the parenthesis and between
  // coordinates, a comma plus one space between points, and nothing before or after. Numbers take
  // no plus sign, need digits on both sides of a point and use a lower-case e. 1e400 is well
  // formed but exceeds a double.
  for (const char* text :
       {"MULTIPOINT ((1 2), (3 4))", "POINT(1 2)", "point (1 2)", "POINT (1  2)", "LINESTRING (0 0,1 1)",
        "POINT (1 2) ", " POINT (1 2)", "POINT (1e400 0)", "POINT (+1 2)", "POINT (.5 2)", "POINT (5. 2)",
        "POINT (1E5 2)", "POINT (1,5 2)", "POINT (1 2 3)", "POINT Z (1 2)", "GEOMETRYCOLLECTION Z (POINT M (1 2 3))",
        "POINT (NaN 1)", "CIRCLE (1 2)", "POINT", "POINT (1 2", "", "LINESTRING ()", "POINT (1 2)x"}) {
    EXPECT_EQ((StateOf([&] { GeometryWktToWkb(text); })), "22018") << text;
  }
  EXPECT_EQ((MessageOf([] { GeometryWktToWkb("MULTIPOINT ((1 2), (3 4))"); })),
            "Geometry column value is not well-known text.");
}

TEST(Geometry, NestingDepthAndRoundingMode) {
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "GEOMETRYCOLLECTION (";
    text += "POINT (1 2)";
    for (int i = 0; i < depth; ++i) text += ")";
    return text;
  };
  // Depth counts the collections and not the innermost point: 100 of them pass and one more is
  // refused.
  EXPECT_EQ((StateOf([&] { GeometryWktToWkb(nested(100)); })), "");
  EXPECT_EQ((StateOf([&] { GeometryWktToWkb(nested(101)); })), "22018");

  // The thread's rounding mode neither changes the result nor is lost.
  const std::string nearest = GeometryWktToWkb("POINT (0.1 2.675)");
  // 2.675 has no exact binary form and its nearest double lies below it, so a parser that obeyed
  // FE_UPWARD would return a different last bit.
  std::fesetround(FE_UPWARD);
  const std::string upward = GeometryWktToWkb("POINT (0.1 2.675)");
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
  // The mode belongs to the thread and must be put back, or later tests would run with upward
  // rounding.
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ(nearest, upward);
}

TEST(Geometry, AgreesWithGdalIsoWkb) {
  // Every shape must also be readable by GDAL: the script turns on exceptions, so one bad line
  // ends it with a failing status and the whole test stops.
  const std::vector<std::string> shapes = {
      "POINT (1 2)", "POINT (-1.5 2.25e-7)", "POINT EMPTY", "POINT Z EMPTY", "POINT Z (1 2 3)", "POINT M (1 2 3)",
      "POINT ZM (1 2 3 4)", "LINESTRING (0 0, 1 1, 2 0.5)", "LINESTRING EMPTY", "LINESTRING Z (0 0 1, 1 1 2)",
      "POLYGON ((0 0, 1 0, 1 1, 0 0))", "POLYGON ((0 0, 10 0, 10 10, 0 0), (1 1, 2 1, 2 2, 1 1))", "POLYGON EMPTY",
      "MULTIPOINT (1 2, 3 4)", "MULTIPOINT Z (1 2 3, 4 5 6)", "MULTIPOINT EMPTY",
      "MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))", "MULTILINESTRING EMPTY",
      "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5)))",
      "MULTIPOLYGON Z (((0 0 0, 1 0 0, 1 1 0, 0 0 0)))", "MULTIPOLYGON EMPTY", "GEOMETRYCOLLECTION EMPTY",
      "GEOMETRYCOLLECTION (POINT (1 2), LINESTRING (0 0, 1 1))", "GEOMETRYCOLLECTION Z (POINT (1 2 3))",
      "GEOMETRYCOLLECTION (GEOMETRYCOLLECTION (POINT (1 2)), POINT EMPTY)",
      "POINT (123456789.123456789 -0.000001)", "POINT (1e+300 -1e-300)"};
  const OmbrelTest::TempFolder dir("ombrel_oracle_");
  const std::string stem = "oracle";
  const std::filesystem::path script = dir / (stem + ".py");
  const std::filesystem::path data = dir / (stem + ".txt");
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python starts. wkbNDR asks for little-endian output, matching the leading 01 of the
  // converter.
  std::ofstream(script) << "import sys\nfrom osgeo import ogr\nogr.UseExceptions()\n"
                           "for line in sys.stdin:\n"
                           "    g = ogr.CreateGeometryFromWkt(line.rstrip('\\n'))\n"
                           "    print(g.ExportToIsoWkb(ogr.wkbNDR).hex())\n";
  {
    // The enclosing block closes and flushes this stream before the shell opens the file for
    // input.
    std::ofstream out(data);
    for (const std::string& shape : shapes) out << shape << '\n';
  }
  // Error output joins the pipe so that a Python traceback, such as a missing module, shows up in
  // the assertion message below.
  const std::string command = "/usr/bin/python3 '" + script.string() + "' < '" + data.string() + "' 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof(chunk), pipe)) output.append(chunk, n);
  // The pipe is read to its end first; closing it early could break the script's writes and give a
  // failing status.
  const int status = pclose(pipe);
  ASSERT_EQ(status, 0) << "GDAL (python3-gdal) is needed: " << output;
  std::istringstream lines(output);
  for (const std::string& shape : shapes) {
    std::string expected;
    // Results pair with shapes by position, one output line per input line, so a missing line
    // stops the test.
    ASSERT_TRUE(std::getline(lines, expected)) << output;
    EXPECT_EQ(Hex(GeometryWktToWkb(shape)), expected) << shape;
  }
}

}  // namespace

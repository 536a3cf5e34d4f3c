// The expat layer: local names whatever the prefix, attributes by their raw
// or prefixed name, the same calls whatever pieces a document comes in, and
// the refusals (declarations, nesting, malformed XML) named by part and line.
#include "domain/io/xlsx/xlsx_xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "core/errors.h"
#include "support/support.h"
#include "support/xlsx_fixtures.h"

namespace calidad {
namespace {

namespace fs = std::filesystem;

// Start tags with their attributes as expat hands them over, end tags, and
// character data with consecutive pieces joined.
class Recorder : public XmlHandler {
 public:
  // Buffered text is flushed first so that it lands in the log ahead of the tag that followed it.
  // The attributes come as one flat array, name then value, closed by a null pointer, hence the
  // step of two.
  void start(std::string_view local, const char** attrs) override {
    flush();
    log += "<" + std::string(local);
    for (const char** a = attrs; a[0] != nullptr; a += 2) log += " " + std::string(a[0]) + "=" + a[1];
    log += ">";
  }
  void end(std::string_view local) override {
    flush();
    log += "</" + std::string(local) + ">";
  }
  // One run of text may arrive in several calls, so it is only collected here and written out at
  // the next tag or by calls(). The data is taken by length because expat does not null-terminate
  // it.
  void text(const char* data, int length) override { pending_.append(data, static_cast<size_t>(length)); }
  std::string calls() {
    flush();
    return log;
  }

  std::string log;

 private:
  // Empty text writes nothing, so "{}" never stands for a missing run and adjacent tags stay
  // adjacent in the log.
  void flush() {
    if (!pending_.empty()) log += "{" + pending_ + "}";
    pending_.clear();
  }
  std::string pending_;
};

// Only ValueError is turned into its message; any other exception leaves this function and fails
// the calling test. The fixed string at the end marks a parse that threw nothing.
std::string error_of(const std::function<void()>& parse) {
  try {
    parse();
  } catch (const ValueError& e) {
    return e.what();
  }
  return "(sin error)";
}

TEST(XlsxXml, LocalNames) {
  EXPECT_EQ(local_name("row"), "row");
  EXPECT_EQ(local_name("x:row"), "row");
  // With several colons the cut is at the last one.
  EXPECT_EQ(local_name("a:b:c"), "c");
  EXPECT_EQ(local_name(""), "");
}

TEST(XlsxXml, AttributesByRawOrPrefixedName) {
  // The order matters: "xmlns:id" precedes "r:id", so a prefixed search that took the first name
  // ending in ":id" would return "ns". Plain "id" comes last, so a raw search must also pass over
  // both prefixed names.
  const char* attrs[] = {"xmlns:id", "ns", "name", "Hoja1", "r:id", "rId7", "id", "simple", nullptr};
  EXPECT_STREQ(find_attr(attrs, "name"), "Hoja1");
  EXPECT_STREQ(find_attr(attrs, "id"), "simple");
  EXPECT_EQ(find_attr(attrs, "sheetId"), nullptr);
  // A namespace declaration is no prefixed attribute.
  EXPECT_STREQ(find_prefixed_attr(attrs, "id"), "rId7");
  EXPECT_EQ(find_prefixed_attr(attrs, "name"), nullptr);
  const char* unprefixed[] = {"id", "x", nullptr};
  EXPECT_EQ(find_prefixed_attr(unprefixed, "id"), nullptr);
}

TEST(XlsxXml, SameCallsWhateverThePieces) {
  // The text mixes a two-byte character, an entity, a character reference and a CDATA section,
  // which must still come out as a single run.
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<x:hoja xmlns:x=\"urn:x\" a='1'><x:fila r=\"2\">P\xC3\xB3liza &amp; &#x20AC;<![CDATA[<c>]]></x:fila><\xC3\xB1u/>"
      "</x:hoja>";
  // Element prefixes are gone but attribute names stay raw, xmlns:x included, and the self-closing
  // element yields both a start and an end.
  const std::string expected =
      "<hoja xmlns:x=urn:x a=1><fila r=2>{P\xC3\xB3liza & \xE2\x82\xAC<c>}</fila><\xC3\xB1u></\xC3\xB1u></hoja>";
  Recorder whole;
  parse_xml_text(xml, "entero.xml", whole);
  EXPECT_EQ(whole.calls(), expected);
  // Pieces of one byte split every tag, reference and multibyte character; std::min shortens the
  // last piece when the size does not divide the document evenly.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}}) {
    SCOPED_TRACE(piece);
    Recorder recorder;
    XmlStream stream("trozos.xml", recorder);
    for (size_t at = 0; at < xml.size(); at += piece) stream.feed(xml.data() + at, std::min(piece, xml.size() - at), false);
    // No earlier call was marked final, so this empty one tells the parser that the document is
    // complete.
    stream.feed("", 0, true);
    EXPECT_EQ(recorder.calls(), expected);
  }
}

TEST(XlsxXml, HandlersReceiveUtf8WhateverTheDeclaredEncoding) {
  Recorder recorder;
  // Byte F1 is ñ in ISO-8859-1 and must reach the handler as C3 B1, in the attribute value as well
  // as in the text.
  parse_xml_text("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t v=\"\xF1\">a\xF1o</t>", "latin1.xml", recorder);
  EXPECT_EQ(recorder.calls(), "<t v=\xC3\xB1>{a\xC3\xB1o}</t>");
}

// Nests the elements inside each other: a depth of 2 gives "<a><a></a></a>".
std::string nested(int depth) {
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<a>";
  for (int i = 0; i < depth; ++i) xml += "</a>";
  return xml;
}

TEST(XlsxXml, RefusalsNameThePartAndTheLine) {
  struct Case {
    std::string name;
    std::string xml;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"DOCTYPE", "<!DOCTYPE t SYSTEM \"file:///etc/passwd\"><t/>",
       "el XML de p.xml contiene una declaración DOCTYPE o de entidades, que no se admite"},
      {"entidades", "<!DOCTYPE t [<!ENTITY e \"x\">]><t>&e;</t>",
       "el XML de p.xml contiene una declaración DOCTYPE o de entidades, que no se admite"},
      {"anidamiento", nested(XML_MAX_DEPTH + 1),
       "el XML de p.xml tiene un anidamiento demasiado profundo (más de 256 niveles)"},
      {"etiquetas cruzadas", "<t>\n<a>\n</t></a>",
       "el XML de p.xml está mal formado: las etiquetas de apertura y cierre no se corresponden (línea 3)"},
      {"entidad no definida", "<t>&nbsp;</t>",
       "el XML de p.xml está mal formado: usa una entidad no definida (línea 1)"},
      {"sin cerrar", "<t>\n<a>", "el XML de p.xml está mal formado: el documento está vacío o termina antes de tiempo (línea 2)"},
      {"vacío", "", "el XML de p.xml está mal formado: el documento está vacío o termina antes de tiempo (línea 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    EXPECT_EQ(error_of([&] { parse_xml_text(c.xml, "p.xml", recorder); }), c.message);
  }
  // Exactly the maximum depth is accepted; with the case one level deeper in the table, this pins
  // the limit from both sides.
  Recorder recorder;
  EXPECT_EQ(error_of([&] { parse_xml_text(nested(XML_MAX_DEPTH), "p.xml", recorder); }), "(sin error)");
}

// A piece of a document parsed on its own counts the elements and lines
// that come before it elsewhere.
TEST(XlsxXml, InitialDepthAndLineOffset) {
  Recorder recorder;
  // One level is left: <a> takes it and <b/> goes one past the maximum.
  XmlStream deep("p.xml", recorder, /*initial_depth=*/XML_MAX_DEPTH - 1);
  EXPECT_EQ(error_of([&] { deep.feed("<a><b/></a>", 11, true); }),
            "el XML de p.xml tiene un anidamiento demasiado profundo (más de 256 niveles)");

  XmlStream later("p.xml", recorder, 0, /*utf8=*/true);
  later.set_line_offset(40);
  EXPECT_EQ(error_of([&] { later.feed("<a>\n\n</b>", 9, true); }),
            "el XML de p.xml está mal formado: las etiquetas de apertura y cierre no se corresponden (línea 43)");
}

TEST(XlsxXml, HandlerExceptionsPassThroughUnchanged) {
  class Thrower : public XmlHandler {
   public:
    explicit Thrower(bool value_error) : value_error_(value_error) {}
    void start(std::string_view local, const char**) override {
      if (local != "b") return;
      if (value_error_) throw ValueError("fallo del manejador");
      throw std::runtime_error("otro fallo");
    }
    void end(std::string_view) override {}

   private:
    bool value_error_;
  };
  Thrower value_error(true);
  // Malformed XML after the failure is never reached.
  EXPECT_EQ(error_of([&] { parse_xml_text("<a><b/></a><", "p.xml", value_error); }), "fallo del manejador");
  // error_of lets exceptions other than ValueError through, so this case checks the type directly.
  Thrower other(false);
  EXPECT_THROW(parse_xml_text("<a><b/></a>", "p.xml", other), std::runtime_error);
}

TEST(XlsxXml, PartsOfAPackage) {
  // Declared before the package, so it is destroyed after it.
  const test::TempDir dir;
  const fs::path path = dir / "p.xlsx";
  test::write_zip(path, {{"xl/a.xml", "<a x=\"1\"><b>texto</b></a>"}, {"xl/roto.xml", "<a>\n</b>"}});
  const auto package = ZipPackage::open(path);

  Recorder recorder;
  EXPECT_TRUE(parse_part(*package, "xl/a.xml", ZIP_MAX_SMALL_PART, recorder));
  EXPECT_EQ(recorder.calls(), "<a x=1><b>{texto}</b></a>");

  Recorder untouched;
  // An optional part that is absent gives false without calling the handler; by default the same
  // absence is a ValueError that names the part.
  EXPECT_FALSE(parse_part(*package, "xl/falta.xml", ZIP_MAX_SMALL_PART, untouched, /*required=*/false));
  EXPECT_EQ(untouched.calls(), "");
  EXPECT_EQ(error_of([&] { parse_part(*package, "xl/falta.xml", ZIP_MAX_SMALL_PART, untouched); }),
            "falta la parte xl/falta.xml del libro");
  EXPECT_EQ(error_of([&] { parse_part(*package, "xl/roto.xml", ZIP_MAX_SMALL_PART, untouched); }),
            "el XML de xl/roto.xml está mal formado: las etiquetas de apertura y cierre no se corresponden (línea 2)");
}

}  // namespace
}  // namespace calidad

// make-default-skin OUTPUT.wsz [PNG_FOLDER]
// Paints Ondrel's own default skin and packs it as a classic skin archive: every sheet as a 24-bit
// BMP, with pledit.txt, viscolor.txt and region.txt. With a folder, each sheet is also written
// there as a PNG for looking at. The archive's entries carry a fixed time, so builds are repeatable.
#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Sheets.h"

namespace {

// The lists' font is Arial, as in the classic skins, which the skinned windows' fixed text areas are
// sized for (the library window's 37-unit "Search:" label among them); fontconfig gives the
// metric-compatible Liberation Sans for it. A wider face such as DejaVu Sans cuts that label short.
const char* const kPledit =
    "[Text]\r\n"
    "Normal=#AEB6C2\r\n"
    "Current=#FFFFFF\r\n"
    "NormalBG=#121418\r\n"
    "SelectedBG=#2E4A5C\r\n"
    "Font=Arial\r\n";

// Background, grid dots, 16 analyser rows from the top down, 5 oscilloscope shades, peaks.
const char* const kViscolor =
    "14,16,19, // background\r\n"
    "40,46,54, // grid dots\r\n"
    "236,244,248, // analyser top\r\n"
    "214,236,243,\r\n"
    "192,229,238,\r\n"
    "170,221,233,\r\n"
    "152,214,229,\r\n"
    "136,207,225,\r\n"
    "122,200,220,\r\n"
    "108,196,217,\r\n"
    "98,182,202,\r\n"
    "88,167,187,\r\n"
    "78,152,171,\r\n"
    "69,137,155,\r\n"
    "60,122,139,\r\n"
    "52,107,122,\r\n"
    "45,92,106,\r\n"
    "38,78,90, // analyser bottom\r\n"
    "223,229,236, // oscilloscope\r\n"
    "200,207,215,\r\n"
    "176,184,194,\r\n"
    "152,161,172,\r\n"
    "128,137,149,\r\n"
    "108,196,217, // peak dots\r\n";

// Each outline loses one pixel at every corner.
const char* const kRegion =
    "; Ondrel default skin: windows with clipped corners\r\n"
    "[Normal]\r\nNumPoints=8\r\n"
    "PointList=1,0, 274,0, 275,1, 275,115, 274,116, 1,116, 0,115, 0,1\r\n"
    "[WindowShade]\r\nNumPoints=8\r\n"
    "PointList=1,0, 274,0, 275,1, 275,13, 274,14, 1,14, 0,13, 0,1\r\n"
    "[Equalizer]\r\nNumPoints=8\r\n"
    "PointList=1,0, 274,0, 275,1, 275,115, 274,116, 1,116, 0,115, 0,1\r\n"
    "[EqualizerWS]\r\nNumPoints=8\r\n"
    "PointList=1,0, 274,0, 275,1, 275,13, 274,14, 1,14, 0,13, 0,1\r\n";

bool add(zip_t* archive, const std::string& name, const std::string& bytes) {
  // libzip copies nothing: the buffers live until zip_close (freed by it).
  void* copy = std::malloc(bytes.size());
  if (copy == nullptr) return false;
  std::memcpy(copy, bytes.data(), bytes.size());
  zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), 1);
  if (source == nullptr) return false;
  zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return false;
  }
  zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), 1735689600, 0);  // 2025-01-01
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.wsz [PNG_FOLDER]\n", argv[0]);
    return 2;
  }
  const std::string output = argv[1];
  const std::string tmp = output + ".tmp";
  std::remove(tmp.c_str());
  int error = 0;
  zip_t* archive = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    std::fprintf(stderr, "make-default-skin: cannot create %s\n", tmp.c_str());
    return 1;
  }
  bool ok = true;
  for (const PaintedSheet& sheet : paintSheets()) {
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    ok = ok && sheet.image.convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP");
    ok = ok && add(archive, sheet.name + ".bmp", bmp.toStdString());
    if (argc > 2) sheet.image.save(QString::fromStdString(std::string(argv[2]) + "/" + sheet.name + ".png"));
  }
  ok = ok && add(archive, "pledit.txt", kPledit) && add(archive, "viscolor.txt", kViscolor) &&
       add(archive, "region.txt", kRegion);
  if (!ok || zip_close(archive) != 0) {
    std::fprintf(stderr, "make-default-skin: cannot write %s\n", tmp.c_str());
    if (ok) zip_discard(archive);
    return 1;
  }
  if (std::rename(tmp.c_str(), output.c_str()) != 0) {
    std::perror("make-default-skin: rename");
    return 1;
  }
  return 0;
}

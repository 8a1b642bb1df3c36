// The image writers: files in each format decoded back by gdk-pixbuf (an
// independent decoder) and compared with the picture; extensions; failures.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.h"

#include "capture/image_file_writer.h"
#include "capture/png_in_advance.h"

namespace kw52 {

// Lets gtest print an Error as its code and message when an assertion on one fails, instead of a
// dump of its bytes.
void PrintTo(const Error& error, std::ostream* os) { *os << error.code << " " << error.message; }

namespace {

namespace fs = std::filesystem;

using test::TempFolder;

// Reads the whole file as raw bytes; if the file cannot be opened, the stream yields nothing and
// the result is an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is flushed and closed at the end of this full expression, so the file is
// complete before the caller's next line runs.
void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Eight horizontal bands of plain colours with a strip of pixel noise across
// the middle; an odd width so BMP rows need padding.
constexpr int kWidth = 97, kHeight = 88, kBand = 11, kNoiseTop = 40, kNoiseBottom = 48;
const uint32_t kBands[8] = {Rgb(255, 255, 255), Rgb(0, 0, 0),       Rgb(255, 0, 0),    Rgb(0, 160, 0),
                            Rgb(0, 0, 255),     Rgb(128, 128, 128), Rgb(250, 220, 20), Rgb(90, 30, 140)};

Picture TestPicture() {
    Picture picture(kWidth, kHeight);
    // Band b covers rows b*11 to b*11+10, so the 8 bands of 11 rows fill all 88 rows; the noise
    // strip, rows 40 to 47, then overwrites the end of band 3 (rows 33 to 43) and the start of
    // band 4 (rows 44 to 54).
    for (int band = 0; band < 8; ++band) picture.fill(0, band * kBand, kWidth, kBand, kBands[band]);
    // A fixed seed makes the noise, and so every error measured below, the same on every run.
    uint32_t seed = 12345;
    for (int y = kNoiseTop; y < kNoiseBottom; ++y)
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245u + 12345u;
            // The shift drops the generator's weaker low bits and leaves 24 bits for the colour,
            // while the OR fixes the top byte at 0xFF.
            picture.setPixel(x, y, 0xFF000000u | (seed >> 8));
        }
    return picture;
}

// Pixels are stored row by row with no padding, so pixel() indexes y*width+x; after a failed
// decode the vector is empty, which is why callers assert the size before reading pixels.
struct Decoded {
    std::string format;  // gdk-pixbuf's name of the file's format
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t pixel(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

// A failed decode records a non-fatal failure and returns width and height 0, so the caller's size
// assertions stop the test rather than reading pixels that are not there.
Decoded Decode(const std::string& path) {
    Decoded decoded;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (!pixbuf) {
        ADD_FAILURE() << "cannot decode " << path << ": " << (error ? error->message : "?");
        if (error) g_error_free(error);
        return decoded;
    }
    // The format is probed from the file separately from the decode; if gdk-pixbuf names no
    // format, the field stays empty and the caller's format check fails.
    if (GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr)) {
        gchar* name = gdk_pixbuf_format_get_name(format);
        decoded.format = name;
        g_free(name);
    }
    decoded.width = gdk_pixbuf_get_width(pixbuf);
    decoded.height = gdk_pixbuf_get_height(pixbuf);
    // A row may be longer than width*channels, so each pixel is located through the row stride;
    // with four channels the alpha byte p[3] is ignored.
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* bytes = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < decoded.height; ++y)
        for (int x = 0; x < decoded.width; ++x) {
            const guchar* p = bytes + std::size_t(y) * stride + std::size_t(x) * channels;
            decoded.pixels.push_back(Rgb(p[0], p[1], p[2]));
        }
    g_object_unref(pixbuf);
    return decoded;
}

// The largest absolute difference over red, green and blue, with alpha ignored; for example,
// Rgb(10,200,30) against Rgb(12,197,30) gives 3.
int ChannelError(uint32_t a, uint32_t b) {
    return std::max({std::abs(Red(a) - Red(b)), std::abs(Green(a) - Green(b)), std::abs(Blue(a) - Blue(b))});
}

// The limits one format must meet when the test picture is written and decoded back; the lossless
// formats use 0 for all three.
struct RoundTrip {
    ImageFormat format;
    const char* pixbufFormat;
    int maxBandError;          // largest channel error in the plain bands
    int maxNoiseError;         // largest channel error in the noise strip
    double maxMeanNoiseError;  // mean channel error in the noise strip
};

class WriterRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(WriterRoundTrip, DecodesBackToThePicture) {
    const RoundTrip& c = GetParam();
    TempFolder folder;
    const std::string path = folder / (std::string("page") + ExtensionFor(c.format));
    const Picture picture = TestPicture();

    const Status written = WriteImageFile(picture, path, c.format, 100);
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(folder.names(), std::vector<std::string>{fs::path(path).filename()});  // no temporary left

    const Decoded decoded = Decode(path);
    EXPECT_EQ(decoded.format, c.pixbufFormat);
    ASSERT_EQ(decoded.width, kWidth);
    ASSERT_EQ(decoded.height, kHeight);
    int bandError = 0, noiseError = 0;
    double noiseSum = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int error = ChannelError(picture.pixel(x, y), decoded.pixel(x, y));
            // With kBand 11, rows 0, 10, 11, 21 and so on (the first and last row of each band)
            // are skipped, as are rows 39 and 48 that touch the strip; rows 40 to 47 feed only the
            // noise figures.
            if (y >= kNoiseTop && y < kNoiseBottom) {
                noiseError = std::max(noiseError, error);
                noiseSum += error;
            } else if (y % kBand != 0 && y % kBand != kBand - 1 && y != kNoiseTop - 1 && y != kNoiseBottom) {
                // Rows next to a colour edge are left to the lossy formats' own judgement.
                bandError = std::max(bandError, error);
            }
        }
    EXPECT_LE(bandError, c.maxBandError);
    EXPECT_LE(noiseError, c.maxNoiseError);
    // The mean is taken over the strip's 97 × 8 = 776 pixels.
    EXPECT_LE(noiseSum / (kWidth * (kNoiseBottom - kNoiseTop)), c.maxMeanNoiseError);
}

// The 776 random noise colours cannot all fit a 256-colour GIF palette, hence GIF's wide noise
// limits, while its 8 band colours must stay within 2; the name generator turns ".gif" into "gif",
// so it relies on ExtensionFor returning a leading dot.
INSTANTIATE_TEST_SUITE_P(Formats, WriterRoundTrip,
                         testing::Values(RoundTrip{ImageFormat::Png, "png", 0, 0, 0},
                                         RoundTrip{ImageFormat::Bmp, "bmp", 0, 0, 0},
                                         RoundTrip{ImageFormat::Jpeg, "jpeg", 2, 8, 2.0},
                                         RoundTrip{ImageFormat::Gif, "gif", 2, 128, 25.0}),
                         [](const auto& info) { return std::string(ExtensionFor(info.param.format)).substr(1); });

// Only three colours are used, so every decoded pixel must equal the original exactly, the white
// background included.
TEST(ImageWriter, GifKeepsWhiteWhiteAndUsesFewColours) {
    // A mostly white page: the palette must keep the background pure white.
    TempFolder folder;
    Picture picture(64, 64, Rgb(255, 255, 255));
    picture.fill(8, 8, 20, 4, Rgb(0, 0, 0));
    picture.fill(8, 20, 30, 4, Rgb(30, 90, 200));
    const Status written = WriteImageFile(picture, folder / "white.gif", ImageFormat::Gif, 100);
    ASSERT_TRUE(written.ok()) << written.error().message;
    const Decoded decoded = Decode(folder / "white.gif");
    ASSERT_EQ(decoded.width, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(decoded.pixel(x, y), picture.pixel(x, y)) << x << "," << y;
}

// An empty format means the extension names no image format the writer knows.
struct ExtensionCase {
    const char* path;
    const char* extension;
    std::optional<ImageFormat> format;
};

// The extension is lower-cased and ".jpeg" becomes ".jpg"; a dot in a folder name, as in "x.y" or
// ".cache", is not an extension, and only the last suffix of "page.tar.gif" counts.
TEST(ImageWriter, ExtensionComesFromTheFileNameItself) {
    const ExtensionCase cases[] = {
        {"/tmp/page.png", ".png", ImageFormat::Png},   {"/tmp/PAGE.PNG", ".png", ImageFormat::Png},
        {"/tmp/page.jpg", ".jpg", ImageFormat::Jpeg},  {"/tmp/page.jpeg", ".jpg", ImageFormat::Jpeg},
        {"/tmp/page.JPEG", ".jpg", ImageFormat::Jpeg}, {"/tmp/page.gif", ".gif", ImageFormat::Gif},
        {"/tmp/page.Bmp", ".bmp", ImageFormat::Bmp},   {"/tmp/page", "", std::nullopt},
        {"/tmp/page.txt", ".txt", std::nullopt},       {"/tmp/x.y/page.png", ".png", ImageFormat::Png},
        {"/tmp/x.y/page", "", std::nullopt},           {"/root/.cache/page.png", ".png", ImageFormat::Png},
        {"/root/.cache/page", "", std::nullopt},       {"page.tar.gif", ".gif", ImageFormat::Gif},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtensionOf(c.path), c.extension) << c.path;
        // FormatForExtension is given ExtensionOf's result, so here it only sees the normalised
        // forms.
        EXPECT_EQ(FormatForExtension(ExtensionOf(c.path)), c.format) << c.path;
    }
}

// The box text puts the error number and the system's description on their own lines after a
// heading.
TEST(ImageWriter, ErrorBoxText) {
    EXPECT_EQ(WriteErrorText(Fail(ErrorKind::CannotWrite, "No such file or directory", 2)),
              "在保存图片的过程中发生错误:\n\n错误号:  2\n错误描述:  No such file or directory");
    // Both unknown-format errors share one code; the message quotes the extension, and the empty
    // extension gets a message of its own.
    const Error none = UnknownFormatError(""), text = UnknownFormatError(".txt");
    EXPECT_EQ(none.code, kErrorUnknownFormat);
    EXPECT_EQ(text.code, kErrorUnknownFormat);
    EXPECT_NE(text.message.find("\".txt\""), std::string::npos);
    EXPECT_NE(none.message, text.message);
}

// Each case fails for a different system reason, and every failure must carry that reason's number
// and its strerror text.
TEST(ImageWriter, FileSystemFailuresCarryTheSystemsDescription) {
    TempFolder folder;
    WriteBytes(folder / "file.txt", "x");
    fs::create_directory(folder / "folder.png");
    struct Case {
        std::string path;
        int number;  // 0: whatever the system says
    } cases[] = {
        {folder / "file.txt/page.png", ENOTDIR},  // a regular file as the parent folder
        {folder / "folder.png", EISDIR},          // the path is a folder
        {folder / "missing/page.png", ENOENT},
        {"/proc/kw52-page.png", 0},  // a folder nobody may create files in, root included
    };
    const Picture picture = TestPicture();
    for (const auto& c : cases) {
        const Status written = WriteImageFile(picture, c.path, ImageFormat::Png, 100);
        ASSERT_FALSE(written) << c.path;
        const Error& error = written.error();
        // For the /proc path the number depends on the system, so it is only required to be
        // positive and to match its description.
        if (c.number) {
            EXPECT_EQ(error.code, c.number) << c.path;
        }
        EXPECT_GT(error.code, 0);
        EXPECT_EQ(error.message, std::string(std::strerror(error.code))) << c.path;
    }
    // The folder named folder.png survives the failed write, and the folder holds no temporary
    // file afterwards.
    EXPECT_TRUE(fs::is_directory(folder / "folder.png"));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"file.txt", "folder.png"}));
}

TEST(ImageWriter, FailureHalfwayKeepsTheOldFileAndLeavesNoTemporary) {
    // The file-size limit makes the system refuse a write halfway through,
    // as a full disk would.
    TempFolder folder;
    const std::string path = folder / "page.png";
    WriteBytes(path, "the old file");
    // Random pixels barely compress, so each of the four formats is expected to pass the 64 KiB
    // limit partway through writing this 400 × 400 picture.
    Picture noisy(400, 400);
    uint32_t seed = 7;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x) noisy.setPixel(x, y, 0xFF000000u | ((seed = seed * 1664525u + 1013904223u) >> 8));

    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored just above, going past the file-size limit makes the write fail with
    // EFBIG instead of ending the process; the current limits are saved so they can be put back.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered and the hard limit is left alone, so the old limit can be
    // restored without privilege.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<Status> written;
    const ImageFormat formats[] = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif, ImageFormat::Bmp};
    // All four formats write to the same path, which holds the old bytes; each write must fail and
    // leave those bytes in place.
    for (const ImageFormat format : formats) written.push_back(WriteImageFile(noisy, path, format, 100));
    ::setrlimit(RLIMIT_FSIZE, &old);

    for (int i = 0; i < 4; ++i) {
        ASSERT_FALSE(written[i]) << ExtensionFor(formats[i]);
        EXPECT_EQ(written[i].error().code, EFBIG) << ExtensionFor(formats[i]);
        EXPECT_EQ(written[i].error().message, std::strerror(EFBIG));
    }
    // Four failed writes later the old content is intact, and no temporary file is left beside it.
    EXPECT_EQ(ReadBytes(path), "the old file");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"page.png"});
}

TEST(ImageWriter, ReplacesThroughLinksKeepsModesAndTakesLongNames) {
    TempFolder folder;
    fs::create_directory(folder / "other");
    // umask can only be read by setting it, so it is set to 0 and restored at once; a new file is
    // then expected to get 0666 & ~umask, for example 0644 under umask 022.
    const mode_t umaskNow = ::umask(0);
    ::umask(umaskNow);
    struct Case {
        const char* name;
        std::string path;                     // what the writer is asked to write
        std::function<void()> prepare;        // what is there before
        std::string file;                     // the file that must hold the picture
        mode_t mode;                          // its permissions afterwards
        std::vector<std::string> names;       // the folder's entries afterwards
        std::vector<std::string> otherNames;  // those of folder/other
    } cases[] = {
        {"a new file",
         folder / "new.png",
         [] {},
         folder / "new.png",
         mode_t(0666 & ~umaskNow),
         {"new.png", "other"},
         {}},
        {"an existing private file",
         folder / "private.png",
         [&] {
             // A replaced file must keep its 0600 rather than take the mode a new file would get.
             WriteBytes(folder / "private.png", "old");
             ::chmod((folder / "private.png").c_str(), 0600);
         },
         folder / "private.png",
         0600,
         {"other", "private.png"},
         {}},
        {"a link to a file in another folder",
         folder / "link.png",
         [&] {
             WriteBytes(folder / "other/real.png", "old");
             ::chmod((folder / "other/real.png").c_str(), 0640);
             // The relative target is resolved from the link's folder; the writer must put the
             // picture in other/real.png and leave link.png a link.
             fs::create_symlink("other/real.png", folder / "link.png");
         },
         folder / "other/real.png",
         0640,
         {"link.png", "other"},
         {"real.png"}},
        {"a 249-character name",
         folder / (std::string(245, 'n') + ".png"),
         [] {},
         folder / (std::string(245, 'n') + ".png"),
         mode_t(0666 & ~umaskNow),
         {std::string(245, 'n') + ".png", "other"},
         {}},
    };
    const Picture picture = TestPicture();
    // Encoded on the spot, and encoded in advance then copied into place.
    for (const bool inAdvance : {false, true})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (inAdvance ? ", encoded in advance" : ""));
        // Before each case, everything is cleared except the folder "other", which is emptied too,
        // so every case in both passes starts from the same empty state.
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (entry.path().filename() != "other") fs::remove(entry.path());
        for (const auto& entry : fs::directory_iterator(folder / "other")) fs::remove(entry.path());
        c.prepare();
        if (inAdvance) {
            PngInAdvance png(picture);
            const Status written = png.WriteTo(c.path);
            ASSERT_TRUE(written.ok()) << written.error().message;
        } else {
            const Status written = WriteImageFile(picture, c.path, ImageFormat::Png, 100);
            ASSERT_TRUE(written.ok()) << written.error().message;
        }
        struct stat info {};
        // lstat, not stat, so S_ISREG proves that c.file itself is a regular file and not a link.
        ASSERT_EQ(::lstat(c.file.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // 07777 keeps the permission bits, setuid, setgid and sticky included, and drops the file
        // type.
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        // The PNG signature is checked before decoding, so a file in another format cannot pass.
        EXPECT_EQ(ReadBytes(c.file).substr(0, 8), "\x89PNG\r\n\x1a\n");
        const Decoded decoded = Decode(c.file);
        ASSERT_EQ(decoded.width, kWidth);
        ASSERT_EQ(decoded.height, kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) ASSERT_EQ(ChannelError(decoded.pixel(x, y), picture.pixel(x, y)), 0);
        if (c.path != c.file) {  // the link stays a link to the same file
            ASSERT_TRUE(fs::is_symlink(c.path));
            EXPECT_EQ(fs::read_symlink(c.path), "other/real.png");
        }
        EXPECT_EQ(folder.names(), c.names);
        std::vector<std::string> other;
        // Directory order is unspecified, but "other" holds at most one entry in these cases, so
        // the order does not matter here.
        for (const auto& entry : fs::directory_iterator(folder / "other")) other.push_back(entry.path().filename());
        EXPECT_EQ(other, c.otherNames);
    }
}

struct LimitCase {
    ImageFormat format;
    int width, height;
    bool fits;
};

// Each limit is checked at exactly the maximum side, which must fit, and one pixel past it on
// either axis, which must be refused.
TEST(ImageWriter, SizeLimitsOfJpegAndGif) {
    const LimitCase cases[] = {
        {ImageFormat::Jpeg, 2, kJpegMaxSide, true},      {ImageFormat::Jpeg, 2, kJpegMaxSide + 1, false},
        {ImageFormat::Jpeg, kJpegMaxSide + 1, 2, false}, {ImageFormat::Gif, 2, kGifMaxSide, true},
        {ImageFormat::Gif, 2, kGifMaxSide + 1, false},   {ImageFormat::Gif, kGifMaxSide + 1, 2, false},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        const std::string path = folder / (std::string("page") + ExtensionFor(c.format));
        WriteBytes(path, "the old file");
        Picture picture(c.width, c.height, Rgb(10, 200, 30));
        // A single white pixel in the corner; the pixel checked below is the opposite corner,
        // which must keep the fill colour.
        picture.fill(0, 0, 1, 1, Rgb(255, 255, 255));
        const Status written = WriteImageFile(picture, path, c.format, 100);
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ExtensionFor(c.format));
        if (c.fits) {
            ASSERT_TRUE(written.ok()) << written.error().message;
            const Decoded decoded = Decode(path);
            EXPECT_EQ(decoded.width, c.width);
            EXPECT_EQ(decoded.height, c.height);
            EXPECT_LE(ChannelError(decoded.pixel(c.width - 1, c.height - 1), Rgb(10, 200, 30)), 2);
        } else {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().code, kErrorTooLarge);
            // The refusal's message must contain the format's limit in decimal.
            const std::string limit = std::to_string(c.format == ImageFormat::Jpeg ? kJpegMaxSide : kGifMaxSide);
            EXPECT_NE(written.error().message.find(limit), std::string::npos) << written.error().message;
            EXPECT_EQ(ReadBytes(path), "the old file");
        }
        // The file is removed so the next case starts from an empty folder; the check also proves
        // that no temporary file was left.
        fs::remove(path);
        EXPECT_TRUE(folder.names().empty());
    }
}

// A default Picture holds no pixels; the writer refuses it with its own code and creates nothing.
TEST(ImageWriter, EmptyPictureIsRefused) {
    TempFolder folder;
    const Status written = WriteImageFile(Picture(), folder / "page.png", ImageFormat::Png, 100);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, kErrorEmptyPicture);
    EXPECT_TRUE(folder.names().empty());
}

}  // namespace
}  // namespace kw52

// The quick snapshot window's decisions, free of any widget.
#pragma once

#include <optional>
#include <string>

namespace kw52 {

inline constexpr const char* kResolutionPrompt = "请选择分辨率";
inline constexpr const char* kDelayPrompt = "请选择延时时间";

// Whole seconds for a delay text: the prompt is 0; "30秒" is 30; "1分" is 60;
// a bare number counts as minutes ("7" is 420). Text that is no number
// counts as 0.
long GetDelaySeconds(const std::string& text);

// The capture width in twips for a resolution text: the prompt gives 15360
// (1024 px); "1280*800" gives 1280 x 15. nullopt when the part before "*" is
// not a whole number of pixels from 1 to kMaxCaptureWidth.
std::optional<int> GetResolutionWidth(const std::string& text);
inline constexpr int kMaxCaptureWidth = 16384;

// "加载完毕! 5 秒后拍照".
std::string CountdownText(long seconds);

// Where the thumbnail goes: fitted into a box of boxWidth x boxHeight (twips)
// with the picture's proportions, centred in a frame of frameWidth x frameHeight.
struct ThumbnailPlace {
    int left, top, width, height;
};
ThumbnailPlace FitThumbnail(int pictureWidth, int pictureHeight, int boxWidth, int boxHeight, int frameWidth,
                            int frameHeight);

}  // namespace kw52

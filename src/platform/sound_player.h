// Plays a short WAVE sound held in memory, asynchronously, through
// GStreamer. A machine without sound output plays nothing and says nothing.
#pragma once

#include <string>
#include <vector>

#include <sigc++/sigc++.h>

namespace kw52 {

class SoundPlayer {
public:
    // Keeps its own copy of the WAVE file's bytes.
    explicit SoundPlayer(std::vector<unsigned char> wave);
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    // Starts the sound and returns at once; a sound still playing is
    // stopped first. Nothing happens when the bytes are not a usable WAVE
    // file or no audio output can be opened.
    void Play();
    bool empty() const { return wave_.empty(); }

private:
    struct Playback;
    void Finish(Playback* playback, bool played);
    std::vector<unsigned char> wave_;
    Playback* playback_ = nullptr;
};

// The GStreamer sink description every player uses ("autoaudiosink"
// unless set); tests put a fake sink here.
void SetAudioSinkDescription(const std::string& description);

// Emitted when a sound starts playing.
sigc::signal<void()>& SignalSoundStarted();
// Emitted on the main loop when a sound has played to its end (true) or
// could not be played (false).
sigc::signal<void(bool played)>& SignalSoundPlayed();

}  // namespace kw52

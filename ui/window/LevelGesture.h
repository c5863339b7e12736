#pragma once

class BlockParameter;
class TonquaderProcessor;

/** The one host change gesture of a drag of the block level knob. It ends on the parameter
    it began on, also when the selected block changes mid-drag or the window goes, so a
    parameter's gesture flag is never left set. Message thread. */
class LevelGesture
{
public:
    LevelGesture() = default;
    LevelGesture(const LevelGesture&) = delete;
    LevelGesture& operator=(const LevelGesture&) = delete;
    ~LevelGesture();

    /** Drag start on slot s (0 … 23; any other slot does nothing): begins the gesture of the
        slot's level parameter unless one is open on it already. */
    void begin(TonquaderProcessor& processor, int slot);
    /** Drag end: ends the gesture begun by begin(), if any. */
    void end();

private:
    BlockParameter* parameter = nullptr;
};

// A process-wide setting that a test forces for as long as it holds this:
// a set of vector lanes, say, forced through the core's own call and let go
// through its call back to the fastest.
#pragma once

template <class Setting, bool (*kForce)(Setting), void (*kRelease)()>
class ForcedSetting {
 public:
  explicit ForcedSetting(Setting setting) : held_(kForce(setting)) {}
  ~ForcedSetting() { kRelease(); }
  ForcedSetting(const ForcedSetting&) = delete;
  ForcedSetting& operator=(const ForcedSetting&) = delete;
  // Whether the setting was taken (a set of lanes runs here).
  bool held() const { return held_; }

 private:
  bool held_;
};

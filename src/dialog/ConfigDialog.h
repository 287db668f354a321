// The configuration dialog: a still preview of the scene that animates on request, the speed
// slider, the music switch, and OK to store both in the settings file.
#pragma once

#include "ApplicationEvents.h"
#include "DialogWindow.h"
#include "ImageButton.h"
#include "ImageSlider.h"
#include "MediaPlayer.h"
#include "Project.h"
#include "StandardControls.h"
#include "WaveGenerator.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace od {

// The project file that the start extracted into the temporary folder.
inline constexpr const char* ExtractedProjectName = "~odgodp.tmp";
inline constexpr const char* ConfigCaption = "Configuration";

class TConfigDialog : public TDialogForm {
  // What the controls' handlers work on, declared before the controls so that it is destroyed after
  // them (the timer that draws frames first), each part after what it uses.
  std::string FSettingsFileName;
  std::string FMusicFileName;
  std::unique_ptr<TProject> FProject;
  std::unique_ptr<TWaveGenerator> FGenerator; // bound to FProject
  std::unique_ptr<TMediaPlayer> FMediaPlayer; // plays FMusicFileName, reports to the dialog
  // The project is loaded on a thread of its own while the dialog answers: into
  // FLoadedProject, taken over by FProject when the load has ended well (a failed one is
  // dropped: FProject stays null).
  std::string FProjectFileName;
  std::unique_ptr<TProject> FLoadedProject;   // written by the load's thread until it ends
  std::optional<int32_t> FAskedSpeed;         // the slider's speed, asked for while loading
  TBackgroundWork FLoad{ApplicationEvents()}; // destroyed before what its thread writes

public:
  // musicFileName: the extracted tune, played with the animated preview while "Music" is checked.
  explicit TConfigDialog(std::string musicFileName,
                         TDialogServices& services = SystemDialogServices());

  // Sets the controls from the settings and starts loading the project for the preview; the
  // still scene shows when the load is done (a damaged project: the error box, and the end).
  void FormShow() override;
  void FormPaint(TPaintCanvas& canvas) override;
  void FormClose() override;
  void AutoPreviewClick();
  void AnimationTimerTick();
  void SpeedSliderChange();
  void ResetSpeedClick();
  void MusicCheckClick();
  void OkButtonClick();
  void CancelButtonClick();
  void CreditLinkClick();

  // Parents come before their children.
  TPanel PreviewPanel;
  TShape PreviewFrame;
  TShape PreviewShadow;
  TPanel PreviewHolder;
  TImage PreviewImage;
  TPanel SettingsPanel;
  TShape SettingsFrame;
  TLabel SpeedLabel;
  TImageSlider SpeedSlider;
  TShape ResetButtonFrame;
  TSpeedButton ResetSpeedButton;
  TCheckBox MusicCheck;
  TShape SettingsDivider;
  TCheckBox AutoPreview;
  TImageButton OkButton;
  TImageButton CancelButton;
  TLabel CreditText;
  TLabel CreditLink;
  TLabel CreditArea;
  TTimer AnimationTimer;

  // The preview's project: none until its load is done, nor after a failed one.
  TProject* Project() const { return FProject.get(); }
  bool ProjectLoading() const { return FLoad.Running(); }
  TWaveGenerator* Generator() const { return FGenerator.get(); }
  // The full name of the settings file that the dialog read when it was shown.
  const std::string& SettingsFile() const { return FSettingsFileName; }
  bool TunePlaying() const { return FMediaPlayer && FMediaPlayer->IsOpen(); }

private:
  // On the main thread when the project's load has ended.
  void ProjectLoaded(std::exception_ptr error);
  void ShowLoadedProject(std::exception_ptr error);
  void SetPreviewActive(bool active);
  void StartTune();
  void StopTune();
  void MediaPlayerNotify();
};

} // namespace od

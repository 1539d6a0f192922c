// The whole audio microcode: the class and its commands, one file per command family.
#pragma once

#include "audio_adpcm.hpp"
#include "audio_buffers.hpp"
#include "audio_command_loop.hpp"
#include "audio_envelope_mixer.hpp"
#include "audio_filters.hpp"
#include "audio_microcode.hpp"
#include "audio_mix.hpp"
#include "audio_resample.hpp"

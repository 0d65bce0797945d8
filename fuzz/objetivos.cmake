# One libFuzzer target per parser of outside input; its first inputs
# are in fuzz/corpus/<name>.
set(CORVANE_FUZZ_OBJETIVOS
  senalizacion_fuzz  # signalling messages, text and binary, in sequence
  login_fuzz         # the login answer
  catalogos_fuzz     # the talkgroup catalogue and the unit directory
  config_fuzz        # config.json
  wav_fuzz           # WAV files played into the transmit path
  http_fuzz          # the simulator's HTTP request heads
)
# Seconds each target runs in the test run.
set(CORVANE_FUZZ_SEGUNDOS_TEST 8)

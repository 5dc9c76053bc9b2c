# The acoustic model's adaptation to telephone audio that the service applies to the prospect's side, made
# next to the executable from speech the build synthesises (services/stt/am/adapt-phone.mjs; the cold-call
# text and the benchmark's half "a", never half "b"). Made once: its inputs rarely change.
set(pocketsphinx_model_dir /usr/share/pocketsphinx/model/en-us)
set(telephone_mllr ${CMAKE_CURRENT_BINARY_DIR}/telephone.mllr)
add_custom_command(
  OUTPUT ${telephone_mllr} ${CMAKE_CURRENT_BINARY_DIR}/telephone.feat.params
  COMMAND
    ${NODE} ${CMAKE_CURRENT_SOURCE_DIR}/am/adapt-phone.mjs ${pocketsphinx_model_dir}/en-us
    ${pocketsphinx_model_dir}/cmudict-en-us.dict ${CMAKE_CURRENT_BINARY_DIR}/telephone-adaptation ${telephone_mllr}
    ${CMAKE_CURRENT_SOURCE_DIR}/lm/cold-call.txt ${PROJECT_SOURCE_DIR}/services/bench/speech/sentences-a.txt
  DEPENDS am/adapt-phone.mjs am/sendump.mjs ${PROJECT_SOURCE_DIR}/scripts/demo/speech.mjs lm/cold-call.txt
          ${PROJECT_SOURCE_DIR}/services/bench/speech/sentences-a.txt
  COMMENT "Adapting the speech model to telephone audio (Festival, sox, sphinxtrain; about 2 minutes)"
  VERBATIM)
add_custom_target(vocaro-stt-telephone DEPENDS ${telephone_mllr})
add_dependencies(vocaro-stt vocaro-stt-telephone)

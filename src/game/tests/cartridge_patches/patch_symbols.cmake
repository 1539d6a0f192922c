# Writes OUTPUT, the absolute symbols the cartridge's patch set links with: the address of the
# cartridge's work, as NM lists it in the cartridge's ELF (sign-extended to 64 bits), and the manual
# patch symbol MIX_SYMBOL of the host's mix.
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
if(NOT symbols MATCHES "([0-9a-f]+) T cart_work\n")
    message(FATAL_ERROR "${ELF} has no function cart_work")
endif()
string(LENGTH ${CMAKE_MATCH_1} digits)
math(EXPR low_word "${digits} - 8")
string(SUBSTRING ${CMAKE_MATCH_1} ${low_word} 8 address)
file(WRITE ${OUTPUT} "cartridge_work = 0x${address};\ncartridge_patch_mix = ${MIX_SYMBOL};\n")

/* The request words of the rebased patch set's driver (oracle_main.c), shared with the test that
   writes them. */
#ifndef PATCHES_ORACLE_H
#define PATCHES_ORACLE_H

#define ORACLE_STORE 1u
#define ORACLE_ANSWER 2u
#define ORACLE_CALL 3u
#define ORACLE_DUMP 4u
#define ORACLE_BAD_REQUEST 0xBADBADu

#endif

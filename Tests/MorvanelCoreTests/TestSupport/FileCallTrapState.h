#pragma once

/* The state that the file-call trap shares between a test and every process of the operation it watches: one
   page of a file that each of them maps. Written by the test before it starts the operation, counted in by each
   process (atomically), read by the test once the operation is over. Plain C: the preload library is C. */

#define MVNL_FILE_CALL_TRAP_VARIABLE "MVNL_FILE_CALL_TRAP"

enum FileCallTrapMode {
    kTrapKillBefore = 1,  /* killed at the call, before it acts */
    kTrapKillHalfway = 2, /* only calls that write bytes count: the call writes half of them, then the kill */
    kTrapKillAfter = 3,   /* killed once the call has acted, before its caller sees the result */
    kTrapNoSpace = 4,     /* the call fails with ENOSPC without acting; the operation goes on */
};

struct FileCallTrapState {
    int target;     /* the counted call at which the trap acts; 0: count, never act */
    int mode;       /* a FileCallTrapMode */
    int count;      /* calls counted so far, in every process */
    int reached;    /* 1 once the target call was reached */
    int cut;        /* 1 once the kill happened: every later call of any process ends that process first */
    int group;      /* the process group of the operation, ended whole by the kill */
    char call[512]; /* the target call and its path, for the report */
};

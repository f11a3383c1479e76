#pragma once
// The engine client, all of it: a page or a flow includes only the part it
// calls; this header gathers every part for the places that use many.
//
//   cmd.h        running the engine command, starting its server
//   endpoint.h   address, authorization, error replies, health probe
//   status.h     status and settings readers and setters
//   stream.h     streamed chat
//   asr.h        transcription and diarization
//   ocr.h        text recognition
//   job_args.h   long jobs' engine arguments and log readers
//   bench.h      the benchmark's result file
//   catalog.h    the catalog and per-model parameters
//   import.h     imports, volumes, download pre-checks
//   kb.h         knowledge bases
//   finetune.h   cloud fine-tuning
//
// Not gathered here, included where they are used: auth.h (the account and
// sign-in), jobs.h and jobfiles.h (the job kinds and their private files),
// json.h (lenient reading of replies), multipart.h and sse.h (request bodies
// and event streams).
//
// Every function blocks its thread (a one-shot engine command until it ends, see run_watched; HTTP
// calls have the limits given per call), so call them from background threads,
// never from the UI thread.
//
// stream.h declares a member named like a Qt keyword macro (`emit`):
// include the client before any Qt header.
#include "desktop/src/engine/cmd.h"
#include "desktop/src/engine/endpoint.h"
#include "desktop/src/engine/status.h"
#include "desktop/src/engine/stream.h"
#include "desktop/src/engine/asr.h"
#include "desktop/src/engine/ocr.h"
#include "desktop/src/engine/job_args.h"
#include "desktop/src/engine/bench.h"
#include "desktop/src/engine/catalog.h"
#include "desktop/src/engine/import.h"
#include "desktop/src/engine/kb.h"
#include "desktop/src/engine/finetune.h"

#pragma once
// The engine client, all of it: a page or a flow includes only the part it
// calls; this header gathers every part for the places that use many.
//
//   serve_cmd.h       running the engine command, starting its server
//   serve_http.h      address, authorization, error replies, health probe
//   serve_status.h    status and settings readers and setters
//   serve_stream.h    streamed chat
//   serve_asr.h       transcription and diarization
//   serve_ocr.h       text recognition
//   serve_jobs.h      long jobs and their logs
//   serve_bench.h     the benchmark
//   serve_catalog.h   the catalog and per-model parameters
//   serve_import.h    imports, volumes, download pre-checks
//   serve_kb.h        knowledge bases
//   serve_finetune.h  cloud fine-tuning
//
// Every function blocks its thread (a one-shot engine command until it ends, see run_watched; HTTP
// calls have the limits given per call), so call them from background threads,
// never from the UI thread.
//
// serve_stream.h declares a member named like a Qt keyword macro (`emit`):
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

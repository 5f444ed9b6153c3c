#pragma once

// The provider-neutral service contract in one include: messages, tools, reply chunks, the chat
// service interfaces and the model types.
#include "core/service/AIChatService.h"
#include "core/service/AIEmbeddingsServiceProtocol.h"
#include "core/service/AIImageService.h"
#include "core/service/AIServiceCatalogue.h"
#include "core/service/AIServiceChatResponse.h"
#include "core/service/AIServiceChunk.h"
#include "core/service/AIServiceError.h"
#include "core/service/AIServiceErrorMessage.h"
#include "core/service/AIServiceMessage.h"
#include "core/service/AIServiceModels.h"
#include "core/service/AIServiceProviderKeys.h"
#include "core/service/AIServiceResponeSequence.h"
#include "core/service/AIServiceRole.h"
#include "core/service/AIServiceTool.h"
#include "core/service/ProviderModelLists.h"

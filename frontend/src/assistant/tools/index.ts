// The tool set a turn of the assistant is given.
import type { ToolSet } from "ai";

import type { ToolContext } from "../loop/context";
import { delegationTools } from "../subagents/tools";
import { fileTools } from "./files";
import { shellTools } from "./shell";

export const assistantTools = (ctx: ToolContext): ToolSet => ({ ...fileTools(ctx), ...shellTools(ctx), ...delegationTools(ctx) });

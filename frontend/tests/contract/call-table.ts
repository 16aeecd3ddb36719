// Reads the front end's call table as source: each operation, the command it sends, the argument
// keys of its object literal (with those its wrapper adds, such as the workspace), and for raw-body
// calls the request headers.
import { readFileSync } from "node:fs";

import ts from "typescript";

export interface FrontCall {
  operation: string;
  command: string;
  keys: Set<string>;
  headers: Set<string>;
  raw: boolean;
}

const BRIDGE_CALLS = new Set(["invoke", "invokeRaw"]);

const keysOf = (node: ts.Expression | undefined): string[] =>
  node && ts.isObjectLiteralExpression(node)
    ? node.properties.flatMap((p) => {
        if (ts.isSpreadAssignment(p) || !p.name) return [];
        if (ts.isIdentifier(p.name) || ts.isStringLiteral(p.name)) return [p.name.text];
        return [];
      })
    : [];

const calleeName = (c: ts.CallExpression) => (ts.isIdentifier(c.expression) ? c.expression.text : null);

export function readCallTable(file: string): FrontCall[] {
  const source = ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.Latest, true);
  // Wrappers: functions that pass a command they were given to the bridge, adding keys of their own.
  const wrappers = new Map<string, { raw: boolean; keys: string[] }>();
  const findWrappers = (node: ts.Node) => {
    if (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name) && node.initializer && ts.isArrowFunction(node.initializer)) {
      const fn = node.initializer;
      const first = fn.parameters[0]?.name;
      const visit = (n: ts.Node) => {
        if (ts.isCallExpression(n) && BRIDGE_CALLS.has(calleeName(n) ?? "")) {
          const cmd = n.arguments[0];
          if (cmd && first && ts.isIdentifier(cmd) && ts.isIdentifier(first) && cmd.text === first.text)
            wrappers.set((node.name as ts.Identifier).text, { raw: calleeName(n) === "invokeRaw", keys: keysOf(n.arguments[1]) });
        }
        ts.forEachChild(n, visit);
      };
      visit(fn.body);
    }
    ts.forEachChild(node, findWrappers);
  };
  findWrappers(source);

  const out: FrontCall[] = [];
  const visit = (node: ts.Node, operation: string) => {
    let op = operation;
    if (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name)) op = node.name.text;
    if (ts.isCallExpression(node)) {
      const name = calleeName(node) ?? "";
      const via = BRIDGE_CALLS.has(name) ? { raw: name === "invokeRaw", keys: [] as string[] } : wrappers.get(name);
      const cmd = node.arguments[0];
      if (via && cmd && ts.isStringLiteral(cmd)) {
        const raw = via.raw;
        out.push({
          operation: op,
          command: cmd.text,
          keys: new Set(raw ? via.keys : [...keysOf(node.arguments[1]), ...via.keys]),
          headers: new Set(raw ? keysOf(node.arguments[2]) : []),
          raw,
        });
      }
    }
    ts.forEachChild(node, (n) => visit(n, op));
  };
  visit(source, "");
  return out;
}

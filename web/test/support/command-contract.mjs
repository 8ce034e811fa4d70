// Holds the page's command wrappers (web/src/api/commands.ts) and records (web/src/api/types.ts)
// against the contract the native build writes (build/<preset>/command-contract.json): command
// names, argument keys, record keys, optionality, value kinds and enumeration texts. Reads the
// TypeScript through its own parser, so only declarations matter, not formatting.
import ts from "typescript";

/** The value a TypeScript type admits, reduced to what the wire can carry. */
function shapeOf(node, scope) {
  if (!node) return { kind: "unknown", text: "no type" };
  switch (node.kind) {
    case ts.SyntaxKind.ParenthesizedType:
      return shapeOf(node.type, scope);
    case ts.SyntaxKind.StringKeyword:
      return { kind: "text" };
    case ts.SyntaxKind.NumberKeyword:
      return { kind: "number" };
    case ts.SyntaxKind.BooleanKeyword:
      return { kind: "boolean" };
    case ts.SyntaxKind.LiteralType:
      if (node.literal.kind === ts.SyntaxKind.NullKeyword) return { kind: "null" };
      if (ts.isStringLiteral(node.literal)) return { kind: "literals", values: [node.literal.text] };
      break;
    case ts.SyntaxKind.ArrayType:
      return { kind: "list", of: shapeOf(node.elementType, scope) };
    case ts.SyntaxKind.UnionType: {
      const members = node.types.map((t) => shapeOf(t, scope));
      const rest = members.filter((m) => m.kind !== "null");
      const nullable = rest.length < members.length;
      let inner;
      if (rest.length === 1) inner = rest[0];
      else if (rest.length > 1 && rest.every((m) => m.kind === "literals")) {
        inner = { kind: "literals", values: rest.flatMap((m) => m.values) };
      } else inner = { kind: "unknown", text: node.getText() };
      return nullable ? { kind: "nullable", of: inner } : inner;
    }
    case ts.SyntaxKind.TypeReference: {
      const name = ts.isQualifiedName(node.typeName) ? node.typeName.right.text : node.typeName.text;
      const args = node.typeArguments ?? [];
      if (name === "Array" && args.length === 1) return { kind: "list", of: shapeOf(args[0], scope) };
      if (name === "Record" && args.length === 2) {
        const [k, v] = args.map((a) => shapeOf(a, scope));
        if (k.kind === "text" && v.kind === "text") return { kind: "textMap" };
      }
      if (scope.interfaces.has(name)) return { kind: "record", name };
      if (scope.aliases.has(name)) return { kind: "alias", name, target: shapeOf(scope.aliases.get(name), scope) };
      return { kind: "unknown", text: name };
    }
    default:
      break;
  }
  return { kind: "unknown", text: node.getText() };
}

const show = (s) => {
  switch (s.kind) {
    case "nullable":
      return `${show(s.of)} | null`;
    case "list":
      return `${show(s.of)}[]`;
    case "record":
    case "alias":
    case "enumeration":
      return s.name;
    case "literals":
      return s.values.map((v) => JSON.stringify(v)).join(" | ");
    case "optional":
      return `${show(s.of)} (optional)`;
    case "unknown":
      return s.text;
    default:
      return s.kind;
  }
};

/** Why the TypeScript shape SHAPE cannot carry the native value TYPE, or null when it can. */
function typeMismatch(type, shape) {
  if (type.kind === "optional") {
    if (shape.kind !== "nullable") return `the native value may be null but the page's type is ${show(shape)}`;
    return typeMismatch(type.of, shape.of);
  }
  if (shape.kind === "nullable") return `the page's type admits null but the native value is never null`;
  const alias = shape.kind === "alias" ? shape.target : shape;
  const fits = {
    text: () => alias.kind === "text" || alias.kind === "literals",
    unsigned: () => alias.kind === "number",
    signed: () => alias.kind === "number",
    boolean: () => alias.kind === "boolean",
    null: () => alias.kind === "null",
    textMap: () => alias.kind === "textMap",
    enumeration: () => shape.kind === "alias" && shape.name === type.name,
    record: () => shape.kind === "record" && shape.name === type.name,
    list: () => alias.kind === "list" && typeMismatch(type.of, alias.of) === null,
  }[type.kind];
  if (fits?.()) return null;
  const native = type.kind === "list" ? `a list of ${type.of.name ?? type.of.kind}` : type.name ?? type.kind;
  return `the native value is ${native} but the page's type is ${show(shape)}`;
}

function parse(name, text) {
  const file = ts.createSourceFile(name, text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
  const interfaces = new Map();
  const aliases = new Map();
  for (const statement of file.statements) {
    if (ts.isInterfaceDeclaration(statement)) {
      const props = statement.members.filter(ts.isPropertySignature).map((p) => ({
        key: p.name.getText(file).replace(/^["']|["']$/g, ""),
        optional: p.questionToken !== undefined,
        type: p.type,
      }));
      interfaces.set(statement.name.text, props);
    } else if (ts.isTypeAliasDeclaration(statement)) {
      aliases.set(statement.name.text, statement.type);
    }
  }
  return { file, interfaces, aliases };
}

function findInvoke(node) {
  if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === "invoke") return node;
  return ts.forEachChild(node, findInvoke);
}

/** Each wrapper of commands.ts: the command it invokes, the keys it sends with their types, and its result type. */
function wrappers(commands) {
  const found = [];
  for (const statement of commands.file.statements) {
    if (!ts.isVariableStatement(statement)) continue;
    for (const decl of statement.declarationList.declarations) {
      const fn = decl.initializer;
      if (!fn || !(ts.isArrowFunction(fn) || ts.isFunctionExpression(fn))) continue;
      const call = findInvoke(fn.body);
      if (!call) continue;
      const wrapper = decl.name.getText(commands.file);
      const [nameArg, argsArg] = call.arguments;
      const params = new Map(fn.parameters.map((p) => [p.name.getText(commands.file), p]));
      const keys = [];
      const problems = [];
      const fromParam = (key, paramName) => {
        const p = params.get(paramName);
        if (!p) problems.push(`sends \`${key}\` from something that is not one of its parameters`);
        keys.push({ key, type: p?.type, optional: p?.questionToken !== undefined });
      };
      for (const prop of argsArg && ts.isObjectLiteralExpression(argsArg) ? argsArg.properties : []) {
        if (ts.isShorthandPropertyAssignment(prop)) fromParam(prop.name.text, prop.name.text);
        else if (ts.isPropertyAssignment(prop) && ts.isIdentifier(prop.initializer)) {
          fromParam(prop.name.getText(commands.file), prop.initializer.text);
        } else if (ts.isSpreadAssignment(prop) && ts.isIdentifier(prop.expression)) {
          const p = params.get(prop.expression.text);
          const typeName = p?.type && ts.isTypeReferenceNode(p.type) ? p.type.typeName.getText(commands.file) : null;
          const props = typeName ? commands.interfaces.get(typeName) : undefined;
          if (props) keys.push(...props);
          else problems.push(`spreads \`${prop.expression.getText(commands.file)}\`, whose keys are not declared here`);
        } else problems.push(`sends \`${prop.getText(commands.file)}\`, which this check cannot read`);
      }
      if (!argsArg || !ts.isObjectLiteralExpression(argsArg)) problems.push("sends no object literal of arguments");
      found.push({
        wrapper,
        name: nameArg && ts.isStringLiteral(nameArg) ? nameArg.text : null,
        keys,
        result: call.typeArguments?.[0],
        problems,
      });
    }
  }
  return found;
}

const sameSet = (a, b) => a.length === b.length && [...a].sort().join("\n") === [...b].sort().join("\n");

/**
 * Every difference between the native contract and the page's declarations, as one line each;
 * empty when they agree.
 */
export function contractMismatches(contract, commandsText, typesText) {
  const out = [];
  const types = parse("types.ts", typesText);
  const commands = parse("commands.ts", commandsText);
  // Wrappers refer to records as T.Name and may declare their own argument interfaces.
  const scope = {
    interfaces: new Map([...types.interfaces, ...commands.interfaces]),
    aliases: new Map([...types.aliases, ...commands.aliases]),
  };

  const native = new Map(contract.commands.map((c) => [c.name, c]));
  const byName = new Map();
  for (const w of wrappers(commands)) {
    if (w.name === null) out.push(`commands.ts: ${w.wrapper} invokes a command named by something other than a text`);
    else if (!native.has(w.name)) out.push(`commands.ts: ${w.wrapper} invokes "${w.name}", which the native table has not`);
    else byName.set(w.name, w);
  }

  for (const command of contract.commands) {
    const w = byName.get(command.name);
    if (!w) {
      out.push(`commands.ts: no wrapper invokes "${command.name}"`);
      continue;
    }
    const where = `commands.ts: ${w.wrapper}`;
    for (const p of w.problems) out.push(`${where} ${p}`);
    const nativeKeys = command.params.map((p) => p.key);
    const pageKeys = w.keys.map((k) => k.key);
    if (nativeKeys.join(",") !== pageKeys.join(",")) {
      out.push(`${where} sends {${pageKeys.join(", ")}} but "${command.name}" reads {${nativeKeys.join(", ")}}`);
    }
    for (const param of command.params) {
      const sent = w.keys.find((k) => k.key === param.key);
      if (!sent || !sent.type) continue;
      if (sent.optional && param.type.kind !== "optional") {
        out.push(`${where}: \`${param.key}\` may be left out but "${command.name}" requires it`);
      }
      const why = typeMismatch(param.type, shapeOf(sent.type, scope));
      if (why) out.push(`${where}: \`${param.key}\`: ${why}`);
    }
    const resultWhy = typeMismatch(command.result, w.result ? shapeOf(w.result, scope) : { kind: "unknown", text: "no type argument" });
    if (resultWhy) out.push(`${where}: the result: ${resultWhy}`);
  }

  for (const [name, record] of Object.entries(contract.records)) {
    const props = types.interfaces.get(name);
    const where = `types.ts: ${name}`;
    if (!props) {
      out.push(`${where}: no such interface, but the native commands ${record.written ? "answer" : "read"} it`);
      continue;
    }
    const pageKeys = props.map((p) => p.key);
    for (const field of record.fields) {
      if (!pageKeys.includes(field.key)) out.push(`${where}: no field \`${field.key}\`, which the native record has`);
    }
    for (const key of pageKeys) {
      if (!record.fields.some((f) => f.key === key)) out.push(`${where}: field \`${key}\` is not in the native record`);
    }
    for (const field of record.fields) {
      const prop = props.find((p) => p.key === field.key);
      if (!prop) continue;
      const shape = shapeOf(prop.type, scope);
      const nullable = shape.kind === "nullable";
      if (field.optional !== nullable) {
        out.push(
          field.optional
            ? `${where}.${field.key}: the native field is optional (null when absent) but the page's type does not admit null`
            : `${where}.${field.key}: the page's type admits null but the native field is required`,
        );
      }
      // Answers carry every key; a record the page only sends may leave out the keys the native side fills in.
      const omittable = !record.written && (field.optional || field.hasDefault);
      if (prop.optional !== omittable) {
        out.push(
          prop.optional
            ? `${where}.${field.key}: marked \`?\` but the native side ${record.written ? "always sends it" : "requires it"}`
            : `${where}.${field.key}: the native side lets the page leave it out, but it is not marked \`?\``,
        );
      }
      const why = typeMismatch(field.type, nullable ? shape.of : shape);
      if (why) out.push(`${where}.${field.key}: ${why}`);
    }
  }

  for (const [name, texts] of Object.entries(contract.enumerations)) {
    const alias = types.aliases.get(name);
    const shape = alias ? shapeOf(alias, scope) : null;
    if (!shape) out.push(`types.ts: no type ${name}, the native enumeration of ${texts.join(", ")}`);
    else if (shape.kind !== "literals" || !sameSet(shape.values, texts)) {
      out.push(`types.ts: ${name} is ${show(shape)} but the native texts are ${texts.map((t) => JSON.stringify(t)).join(" | ")}`);
    }
  }
  return out;
}

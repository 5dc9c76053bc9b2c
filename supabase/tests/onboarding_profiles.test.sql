-- Access rules of the profile table, checked as the roles the API uses.
begin;
create extension if not exists pgtap;

select plan(22);

select has_table('public', 'onboarding_profiles', 'the profile table exists');
select columns_are('public', 'onboarding_profiles', array['user_id', 'schema_version', 'profile', 'completed_at']);
select col_is_pk('public', 'onboarding_profiles', 'user_id', 'one row per user');
select col_type_is('public', 'onboarding_profiles', 'profile', 'jsonb', 'the profile is JSON');
select is(
  (select relrowsecurity from pg_class where oid = 'public.onboarding_profiles'::regclass),
  true,
  'row-level security is on'
);
select policies_are('public', 'onboarding_profiles', array[
  'Users read their own profile',
  'Users create their own profile',
  'Users update their own profile'
]);

insert into auth.users (id, email) values
  ('11111111-1111-1111-1111-111111111111', 'ana@example.com'),
  ('22222222-2222-2222-2222-222222222222', 'ben@example.com');
insert into public.onboarding_profiles (user_id, schema_version, profile, completed_at)
  values ('22222222-2222-2222-2222-222222222222', 1, '{"firstName": "Ben"}', '2026-01-02T03:04:05.678Z');

-- Signed in as Ana.
set local role authenticated;
do $$ begin perform set_config('request.jwt.claims', '{"sub": "11111111-1111-1111-1111-111111111111", "role": "authenticated"}', true); end $$;

select lives_ok(
  $$ insert into public.onboarding_profiles (user_id, schema_version, profile, completed_at)
     values ('11111111-1111-1111-1111-111111111111', 1, '{"firstName": "Ana"}', '2026-01-01T00:00:00.000Z') $$,
  'a user creates their own row'
);
select results_eq(
  $$ select profile ->> 'firstName' from public.onboarding_profiles $$,
  array['Ana'],
  'a user sees only their own row'
);
select lives_ok(
  $$ insert into public.onboarding_profiles (user_id, schema_version, profile, completed_at)
     values ('11111111-1111-1111-1111-111111111111', 1, '{"firstName": "Ana", "businessName": "Acme"}', now())
     on conflict (user_id) do update set profile = excluded.profile, completed_at = excluded.completed_at $$,
  'a user upserts their own row'
);
select is(
  (select profile ->> 'businessName' from public.onboarding_profiles),
  'Acme',
  'the upsert replaced the profile'
);
select throws_ok(
  $$ insert into public.onboarding_profiles (user_id, profile)
     values ('22222222-2222-2222-2222-222222222222', '{"firstName": "Mallory"}') $$,
  '42501',
  null,
  'a user cannot create a row for someone else'
);
select throws_ok(
  $$ insert into public.onboarding_profiles (user_id, profile)
     values ('22222222-2222-2222-2222-222222222222', '{}')
     on conflict (user_id) do update set profile = excluded.profile $$,
  '42501',
  null,
  'a user cannot upsert over someone else''s row'
);
select is_empty(
  $$ update public.onboarding_profiles set profile = '{"firstName": "Mallory"}'
     where user_id = '22222222-2222-2222-2222-222222222222' returning user_id $$,
  'a user cannot update someone else''s row'
);
select throws_ok(
  $$ update public.onboarding_profiles set user_id = '22222222-2222-2222-2222-222222222222'
     where user_id = '11111111-1111-1111-1111-111111111111' $$,
  '42501',
  null,
  'a user cannot hand their row to someone else'
);
select throws_ok(
  $$ delete from public.onboarding_profiles $$,
  '42501',
  null,
  'deleting is not granted'
);

-- Signed in, but the token names no user.
do $$ begin perform set_config('request.jwt.claims', '{"role": "authenticated"}', true); end $$;
select is_empty($$ select 1 from public.onboarding_profiles $$, 'a token without a subject sees nothing');

-- Anonymous.
reset role;
set local role anon;
do $$ begin perform set_config('request.jwt.claims', '{"role": "anon"}', true); end $$;
select throws_ok($$ select * from public.onboarding_profiles $$, '42501', null, 'anonymous cannot read');
select throws_ok(
  $$ insert into public.onboarding_profiles (user_id, profile) values ('11111111-1111-1111-1111-111111111111', '{}') $$,
  '42501',
  null,
  'anonymous cannot write'
);
select throws_ok(
  $$ update public.onboarding_profiles set profile = '{}' $$,
  '42501',
  null,
  'anonymous cannot update'
);

-- Back as the owner of the data: the other user's row is untouched, and the rows cascade with their users.
reset role;
select is(
  (select profile ->> 'firstName' from public.onboarding_profiles where user_id = '22222222-2222-2222-2222-222222222222'),
  'Ben',
  'the other user''s row is unchanged'
);
select is(
  (select count(*)::int from public.onboarding_profiles),
  2,
  'both rows are there'
);
delete from auth.users where id = '11111111-1111-1111-1111-111111111111';
select is(
  (select count(*)::int from public.onboarding_profiles),
  1,
  'a deleted user takes their row along'
);

select * from finish(true);
rollback;
